// The exception base of the program, the system's own error base with its
// default message, and the assertion macro that records module and line.
#pragma once

#include <exception>
#include <string>

#include "foundation/ovString.h"

// Base of every exception the program raises. The message is UTF-16;
// what() gives it as UTF-8.
class Exception : public std::exception {
 public:
  explicit Exception(String message) : message_(std::move(message)) {}
  explicit Exception(std::string_view utf8Message) : message_(FromUTF8(utf8Message)) {}
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  const String& Message() const noexcept { return message_; }
  void SetMessage(String message) {
    message_ = std::move(message);
    utf8_.clear();
  }
  const char* what() const noexcept override;

  // Name of the most derived class, as the program's messages show it.
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  String message_;
  mutable std::string utf8_;
};

// Raised by OV_ASSERT and OV_FAIL: an internal consistency check failed.
// Message() is the check's own text; what() adds module and line.
class EAssertionFailed : public Exception {
 public:
  EAssertionFailed(String message, const char* module, int line);
  const char* ClassName() const noexcept override { return "EAssertionFailed"; }
  const std::string& Module() const noexcept { return module_; }
  int Line() const noexcept { return line_; }
  const char* what() const noexcept override;

 private:
  std::string module_;
  int line_;
  mutable std::string full_;
};

// Module name of a source file: its base name without extension.
std::string ModuleNameOf(const char* file);

[[noreturn]] void RaiseAssertion(String message, const char* file, int line);

#define OV_FAIL(message) ::RaiseAssertion((message), __FILE__, __LINE__)
#define OV_ASSERT(cond, message)                      \
  do {                                                \
    if (!(cond)) ::RaiseAssertion((message), __FILE__, __LINE__); \
  } while (0)

// Base of the system's own errors. Without a message it reads
// Orvane Exception: "ClassName".
class TCommonException : public Exception {
 public:
  explicit TCommonException(String message) : Exception(std::move(message)) {}
  const char* ClassName() const noexcept override { return "TCommonException"; }

 protected:
  // Descendants' default constructors pass their class name here.
  struct DefaultMessageTag {};
  TCommonException(DefaultMessageTag, const char* className);

 public:
  TCommonException() : TCommonException(DefaultMessageTag{}, "TCommonException") {}
  static String DefaultMessage(const char* className);
};

// Declares an exception class with a default-message constructor, a message
// constructor and its class name.
#define OV_DECLARE_EXCEPTION(Name, Base)                                          \
  class Name : public Base {                                                      \
   public:                                                                        \
    Name() : Base(DefaultMessageTag{}, #Name) {}                                  \
    explicit Name(String message) : Base(std::move(message)) {}                   \
    const char* ClassName() const noexcept override { return #Name; }             \
                                                                                  \
   protected:                                                                     \
    Name(DefaultMessageTag tag, const char* className) : Base(tag, className) {}  \
  };

OV_DECLARE_EXCEPTION(EConvertError, TCommonException)
