// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The failures of the program: one family, each carrying the message the user sees.
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, std::string reason = {})
      : FMessage(std::move(message)), FReason(std::move(reason)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  // Why the system refused, when it said ("No space left on device"); empty when unknown. Kept
  // apart so that the message itself stays the one the user knows.
  const std::string& Reason() const noexcept { return FReason; }
  // The class name, as the start-up failure report shows it.
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string FMessage;
  std::string FReason;
};

#define VOSTREL_EXCEPTION_CLASS(Name, Base)                           \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// Silent failure: ends a command without a message.
VOSTREL_EXCEPTION_CLASS(EAbort, Exception);
VOSTREL_EXCEPTION_CLASS(EStreamError, Exception);
VOSTREL_EXCEPTION_CLASS(EFOpenError, EStreamError);
VOSTREL_EXCEPTION_CLASS(EFCreateError, EStreamError);
VOSTREL_EXCEPTION_CLASS(EReadError, EStreamError);
VOSTREL_EXCEPTION_CLASS(EWriteError, EStreamError);
VOSTREL_EXCEPTION_CLASS(EInvalidOperation, Exception);

#undef VOSTREL_EXCEPTION_CLASS

// The messages, %s standing for the path as the caller passed it.
namespace Messages {
inline std::string CannotOpenFile(const std::string& path) {
  return "Cannot open file " + path;
}
inline std::string CannotCreateFile(const std::string& path) {
  return "Cannot create file " + path;
}
inline constexpr const char* StreamReadError = "Stream read error";
inline constexpr const char* StreamWriteError = "Stream write error";
inline constexpr const char* TextExceedsCapacity = "Text exceeds memo capacity";
}  // namespace Messages
