// A stand-in for the desktop's dialog program, first on PATH while it
// lives: it records its arguments (NUL-separated), writes the warnings the
// test chose on standard error and prints the answer the test chose, with
// the exit status the test chose. FileDialogProgram is
// "zenity" meanwhile and restored afterwards.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ScratchFolder.h"
#include "app/winXPFileDialogs.h"

class TFakeDialogProgram {
 public:
  TFakeDialogProgram() {
    folder_.Write("zenity",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$FAKE_DIALOG_LOG\"\n"
                  "printf '%s' \"$FAKE_DIALOG_ERR\" >&2\n"
                  "printf '%s' \"$FAKE_DIALOG_OUT\"\n"
                  "exit \"${FAKE_DIALOG_RC:-0}\"\n",
                  0755);
    const char* path = getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", (folder_.Path() + ":" + savedPath_).c_str(), 1);
    setenv("FAKE_DIALOG_LOG", folder_.Path("args").c_str(), 1);
    savedProgram_ = FileDialogProgram;
    FileDialogProgram = "zenity";
    Answer("", 1);
  }
  ~TFakeDialogProgram() {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("FAKE_DIALOG_OUT");
    unsetenv("FAKE_DIALOG_RC");
    unsetenv("FAKE_DIALOG_LOG");
    unsetenv("FAKE_DIALOG_ERR");
    FileDialogProgram = savedProgram_;
  }
  TFakeDialogProgram(const TFakeDialogProgram&) = delete;
  TFakeDialogProgram& operator=(const TFakeDialogProgram&) = delete;

  // What the next run prints and its exit status (before any: cancelled).
  void Answer(const std::string& out, int rc = 0) {
    setenv("FAKE_DIALOG_OUT", out.c_str(), 1);
    setenv("FAKE_DIALOG_RC", std::to_string(rc).c_str(), 1);
  }
  // What the next runs write on standard error.
  void Warn(const std::string& text) { setenv("FAKE_DIALOG_ERR", text.c_str(), 1); }
  // The arguments of the last run (argv[0] left out); empty before any.
  std::vector<std::string> Args() const {
    std::ifstream in(folder_.Path("args"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> args;
    std::string cur;
    for (char c : ss.str()) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return args;
  }
  // A scratch folder for the test's own files (the program lives there too).
  const TScratchFolder& Folder() const { return folder_; }

 private:
  TScratchFolder folder_;
  std::string savedPath_;
  std::string savedProgram_;
};
