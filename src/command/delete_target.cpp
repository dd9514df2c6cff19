#include "command.h"
#include "messages.h"
#include "search_path.h"
#include "services.h"
#include "walk.h"

namespace prunall {

static int not_complete(const char* argument)
{
    dos::print_formatted(message_table[NOT_COMPLETE], argument);
    return 0;
}

int delete_target(char* search_path, const char* argument)
{
    if (!confirm_delete(search_path))
        return 0;
    if (!delete_tree(search_path))
        return not_complete(argument);

    // A drive root is emptied, never removed.
    clear_buffer(work_path, dos::WORK_PATH_SIZE);
    unsigned length = text_length(search_path);
    for (unsigned i = 0; i < length; ++i)
        work_path[i] = search_path[i];
    if (length > ROOT_PATTERN_LENGTH) {
        strip_pattern(work_path);
        if (dos::remove_directory(work_path) != 0) {
            dos::print_formatted(message_table[DIRECTORY_NOT_DELETED], work_path);
            return not_complete(argument);
        }
    }
    strip_pattern(search_path);
    dos::print_formatted(message_table[SUCCESSFUL], search_path);
    return 1;
}

} // namespace prunall
