// The C library's words for an errno, as the messages give a failure's reason.
#pragma once

#include <string>

std::string ErrnoReason(int error);
