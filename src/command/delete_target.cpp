// The final removal: the target itself, once the walk has emptied it, and
// the message that ends the run.

#include "command.h"
#include "messages.h"
#include "print_formatted.h"
#include "search_path.h"
#include "services.h"
#include "walk.h"

namespace prunall {

static int not_complete(const char* argument)
{
    print_formatted(message_table[NOT_COMPLETE], argument);
    return 0;
}

int delete_target(char* search_path, const char* argument)
{
    if (!confirm_delete(search_path))
        return 0;
    if (!delete_tree(search_path))
        return not_complete(argument);

    // A drive root is emptied, never removed.
    bool is_root = is_root_pattern(search_path);
    strip_pattern(search_path);
    if (!is_root) {
        // The messages show the target as it was typed, "B:\T1\" included,
        // but a DOS kernel refuses to remove a directory named with a
        // trailing separator: the removal names it without.
        clear_buffer(work_path, dos::WORK_PATH_SIZE);
        unsigned length = text_length(search_path);
        for (unsigned i = 0; i < length; ++i)
            work_path[i] = search_path[i];
        cut_trailing_separators(work_path);
        if (dos::remove_directory(work_path) != 0) {
            print_formatted(message_table[DIRECTORY_NOT_DELETED], search_path);
            return not_complete(argument);
        }
    }
    print_formatted(message_table[SUCCESSFUL], search_path);
    return 1;
}

} // namespace prunall
