// -v: each file and directory that the deletion removes is told on standard
// output as it goes, as `rm -v` tells it ("removed 'old/a'", "removed
// directory 'old'"), between the DOS messages of the transcript; on a
// terminal the bytes that no UTF-8 character starts appear escaped there, as
// in the messages. The threads do not tell what they remove, so with -v the
// deletion is the walk's own (handover/engine_delete_feed.cpp).
#include "feedback.h"
#include "services.h"

namespace dos::feedback {

namespace {

removals chosen = removals::untold;

// The quoted name goes out in pieces, each ending before a byte that may
// start a character, so that no character is cut in two.
char piece[256];
unsigned piece_length;

void put_out()
{
    piece[piece_length] = 0;
    write_stdout_text(piece);
    piece_length = 0;
}

void put(char c)
{
    bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (piece_length == sizeof piece - 1 || (piece_length >= sizeof piece - 8 && starts))
        put_out();
    piece[piece_length++] = c;
}

} // namespace

void set_removals(removals which)
{
    chosen = which;
}

removals removals_chosen()
{
    return chosen;
}

void removed(removed_kind kind, const char* path)
{
    if (chosen == removals::untold)
        return;
    write_stdout_text(kind == removed_kind::directory ? "removed directory " : "removed ");
    quote_name(put, path);
    put_out();
    write_stdout_char('\n');
    end_of_message();
}

} // namespace dos::feedback
