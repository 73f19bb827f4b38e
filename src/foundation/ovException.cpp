/*
 * Turns exception messages into UTF-8 when what() is first asked for them, and keeps the result in
 * mutable members so that what() can stay const. RaiseAssertion cuts the source path down to a
 * module name before throwing.
 */
#include "foundation/ovException.h"

#include <cstring>

const char* Exception::what() const noexcept {
  if (utf8_.empty() && !message_.empty()) {
    try {
      utf8_ = ToUTF8(message_);
    } catch (...) {
      // The conversion may throw, for instance when memory runs out; leaving a noexcept function
      // that way would end the program.
      return "exception";
    }
  }
  return utf8_.c_str();
}

EAssertionFailed::EAssertionFailed(String message, const char* module, int line)
    : Exception(std::move(message)), module_(module ? module : ""), line_(line) {}

const char* EAssertionFailed::what() const noexcept {
  if (full_.empty()) {
    try {
      full_ = ToUTF8(Message()) + " (" + module_ + ", line " + std::to_string(line_) + ")";
    } catch (...) {
      return "assertion failed";
    }
  }
  return full_.c_str();
}

std::string ModuleNameOf(const char* file) {
  if (!file) return {};
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  std::string name(base);
  const auto dot = name.rfind('.');
  // Cuts at the last dot: "src/a.b.cpp" gives "a.b".
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

void RaiseAssertion(String message, const char* file, int line) {
  throw EAssertionFailed(std::move(message), ModuleNameOf(file).c_str(), line);
}

String TCommonException::DefaultMessage(const char* className) {
  return u"Orvane Exception: \"" + FromASCII(className) + u"\"";
}

TCommonException::TCommonException(DefaultMessageTag, const char* className)
    : Exception(DefaultMessage(className)) {}
