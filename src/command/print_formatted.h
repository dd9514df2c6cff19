// The formatter that every message goes through.
#pragma once

namespace prunall {

// One message: the literal text of format, with %s, %c, %u and %.0f (the
// byte total, dos::byte_total_t), then dos::end_of_message.
void print_formatted(const char* format, ...);

} // namespace prunall
