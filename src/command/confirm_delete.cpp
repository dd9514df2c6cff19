// The confirmation before the deletion: the figures' question and its one
// key.

#include "command.h"
#include "messages.h"
#include "print_formatted.h"
#include "search_path.h"
#include "services.h"
#include "walk.h"

namespace prunall {

enum class answer { yes, no };

// Single keys, no echo, until one means yes or no. The end of input is no, so
// an exhausted redirected input cannot loop forever. An extended key is a
// zero and then a scan code, dropped together: scan codes coincide with
// letters (Shift+F6 is 59h, the code of Y).
static answer read_answer()
{
    for (;;) {
        int key = dos::read_key();
        if (key == dos::END_OF_INPUT)
            return answer::no;
        if (key == 0) {
            if (dos::read_key() == dos::END_OF_INPUT)
                return answer::no;
            continue;
        }
        if (key == 'y' || key == 'Y')
            return answer::yes;
        if (key == 'n' || key == 'N')
            return answer::no;
    }
}

int confirm_delete(char* search_path)
{
    print_formatted(message_table[DONE]);
    print_formatted(message_table[STATISTICS], file_count, dir_count, byte_total);
    dos::begin_key_question();
    print_formatted(message_table[CONFIRM]);

    answer given = read_answer();
    dos::put_console_char(given == answer::yes ? 'Y' : 'N');
    dos::put_console_char('\r');
    dos::put_console_char('\n');

    strip_pattern(search_path);
    if (given == answer::no) {
        print_formatted(message_table[ABORTED], search_path);
        return 0;
    }
    print_formatted(message_table[DELETING], search_path);
    rebuild_pattern(search_path);
    return 1;
}

} // namespace prunall
