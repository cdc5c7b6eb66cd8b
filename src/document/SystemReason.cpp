/*
 * Copies the C library's message for an errno into a string.
 */
#include "document/SystemReason.h"

#include <cstring>

std::string ErrnoReason(int error) {
  return std::strerror(error);
}
