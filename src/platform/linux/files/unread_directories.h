// The directories that the scan could not read (a listing refused or broken
// off): their reasons are told as the scan meets them, and before the
// question one line says that the figures leave out what is in them.
#pragma once

namespace dos::host {

// The scan has told why a directory could not be read, or read to its end.
void count_unread_directory();
// A new target: none so far.
void forget_unread_directories();
// One line on standard error when there was any: how many.
void tell_unread_directories();

} // namespace dos::host
