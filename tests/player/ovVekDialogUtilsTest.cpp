// The show password asked through a fake input box, and printing slide
// pictures: with a recording launcher in place of lp, and end to end through
// a private print server that prints into a PDF file.
#include "player/ovVekDialogUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ScratchFolder.h"
#include "app/ovForms.h"
#include "app/ovTempManager.h"
#include "common/ChildProcess.h"
#include "common/LockedLog.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovStream.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovBmpWriter.h"
#include "platform/win32/winPaths.h"
#include "platform/win32/winShell.h"

namespace in_ovVekDialogUtilsTest {

using testing_imaging::Bytes;
using testing_imaging::ReadFileBytes;

// ---- the password

// What the fake box was asked and answers.
struct TFakeBox {
  bool Confirm = true;
  String Entry;
  int Calls = 0;
  TFormServices* Owner = nullptr;
  String Value, Choices, Prompt, Caption, Ok, Cancel;
  bool Password = false;
};

// Puts a fake box (or none) into the hook while it lives.
class TBoxScope {
 public:
  explicit TBoxScope(TFakeBox* box) : saved_(InputBoxHook()) {
    if (!box) {
      InputBoxHook() = nullptr;
      return;
    }
    InputBoxHook() = [box](TFormServices* owner, String& value, StringView choices, StringView prompt,
                           StringView caption, StringView ok, StringView cancel, bool password) {
      ++box->Calls;
      box->Owner = owner;
      box->Value = value;
      box->Choices = String(choices);
      box->Prompt = String(prompt);
      box->Caption = String(caption);
      box->Ok = String(ok);
      box->Cancel = String(cancel);
      box->Password = password;
      if (box->Confirm) value = box->Entry;
      return box->Confirm;
    };
  }
  ~TBoxScope() { InputBoxHook() = saved_; }

 private:
  TInputBoxFunc saved_;
};

TRef<TIniFile> Show(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromText(text));
  return doc;
}

enum class TBoxKind { Confirm, Cancel, Missing };

struct TPasswordCase {
  const char* Name;
  std::string Main;  // lines of the section "Main"
  TBoxKind Box;
  String Entry;
  bool Refused;
  bool Asked;
};

TEST(ShowPassword, TheEntryMustEqualTheStoredPasswordExactly) {
  const std::string big(65536, 'k');
  const String bigEntry(65536, u'k');
  const std::string builtIn = ToUTF8(BuiltInShowPassword());
  const TPasswordCase cases[] = {
      {"no option", "opt_pass=secret", TBoxKind::Confirm, u"wrong", false, false},
      {"option off", "opt_usepass=0\nopt_pass=secret", TBoxKind::Confirm, u"wrong", false, false},
      {"right", "opt_usepass=1\nopt_pass=secret", TBoxKind::Confirm, u"secret", false, true},
      {"wrong", "opt_usepass=1\nopt_pass=secret", TBoxKind::Confirm, u"secreT", true, true},
      {"longer", "opt_usepass=1\nopt_pass=secret", TBoxKind::Confirm, u"secret ", true, true},
      {"empty entry", "opt_usepass=1\nopt_pass=secret", TBoxKind::Confirm, u"", true, true},
      {"empty entry, empty password", "opt_usepass=1\nopt_pass=", TBoxKind::Confirm, u"", false, true},
      {"cancelled", "opt_usepass=1\nopt_pass=secret", TBoxKind::Cancel, u"secret", true, true},
      {"no box", "opt_usepass=1\nopt_pass=secret", TBoxKind::Missing, u"secret", true, false},
      {"none stored, built-in text", "opt_usepass=1", TBoxKind::Confirm, BuiltInShowPassword(), false, true},
      {"none stored, empty entry", "opt_usepass=1", TBoxKind::Confirm, u"", true, true},
      {"none stored, other text", "opt_usepass=1", TBoxKind::Confirm, u"secret", true, true},
      {"64 KB, equal", "opt_usepass=1\nopt_pass=" + big, TBoxKind::Confirm, bigEntry, false, true},
      {"64 KB, one more", "opt_usepass=1\nopt_pass=" + big, TBoxKind::Confirm, bigEntry + u"k", true, true},
      {"64 KB against a short one", "opt_usepass=1\nopt_pass=secret", TBoxKind::Confirm, bigEntry, true, true},
      {"beyond ASCII", "opt_usepass=1\nopt_pass=\xD0\xBF\xD0\xB0\xD1\x80\xE2\x82\xAC\xF0\x9F\x98\x80", TBoxKind::Confirm,
       u"\u043F\u0430\u0440\u20AC\U0001F600", false, true},
      {"invalid UTF-8, empty entry", "opt_usepass=1\nopt_pass=\xFF\xC3", TBoxKind::Confirm, u"", true, true},
      {"invalid UTF-8, replacement characters", "opt_usepass=1\nopt_pass=\xFF\xC3", TBoxKind::Confirm,
       u"\uFFFD\uFFFD", true, true},
      {"lone surrogate entry", "opt_usepass=1\nopt_pass=secret", TBoxKind::Confirm, u"secre\xD800", true, true},
  };
  for (const TPasswordCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing_log::TCapturedLog log;
    TFakeBox box;
    box.Confirm = c.Box == TBoxKind::Confirm;
    box.Entry = c.Entry;
    TBoxScope scope(c.Box == TBoxKind::Missing ? nullptr : &box);
    TRef<TIniFile> doc = Show("[Main]\n" + c.Main + "\n");
    EXPECT_EQ(AskShowPassword(nullptr, doc.Get()), c.Refused);
    EXPECT_EQ(box.Calls, c.Box == TBoxKind::Missing ? 0 : (c.Asked ? 1 : 0));
    // CheckShowPassword answers the other way round.
    EXPECT_EQ(CheckShowPassword(nullptr, doc.Get()), !c.Refused);
    // Nothing of the entry reaches the log.
    const std::string entry = ToUTF8(c.Entry);
    for (const std::string& line : log.Log->Lines()) {
      if (entry.size() >= 3) {
        EXPECT_EQ(line.find(entry), std::string::npos) << line;
      }
      EXPECT_EQ(line.find(builtIn), std::string::npos) << line;
    }
  }
}

TEST(ShowPassword, TheBoxGetsTheShowsTextsAndHidesTheEntry) {
  auto* owner = reinterpret_cast<TFormServices*>(uintptr_t(0x1000));
  {
    TFakeBox box;
    box.Entry = u"x";
    TBoxScope scope(&box);
    TRef<TIniFile> doc = Show("[Main]\nopt_usepass=1\nopt_pass=x\n");
    EXPECT_FALSE(AskShowPassword(owner, doc.Get()));
    EXPECT_EQ(box.Owner, owner);
    EXPECT_EQ(box.Value, u"");
    EXPECT_EQ(box.Choices, u"");
    EXPECT_EQ(box.Prompt, u"Enter password:");
    EXPECT_EQ(box.Caption, u"Password required");
    EXPECT_EQ(box.Ok, u"OK");
    EXPECT_EQ(box.Cancel, u"Cancel");
    EXPECT_TRUE(box.Password);
  }
  TFakeBox box;
  TBoxScope scope(&box);
  TRef<TIniFile> doc = Show(
      "[Main]\nopt_usepass=1\nopt_lng_password_label=Passwort:\nopt_lng_password_caption=Geschützt\n"
      "opt_lng_button_ok=Weiter\nopt_lng_button_cancel=Abbrechen\n");
  EXPECT_TRUE(AskShowPassword(owner, doc.Get()));
  EXPECT_EQ(box.Prompt, u"Passwort:");
  EXPECT_EQ(box.Caption, u"Geschützt");
  EXPECT_EQ(box.Ok, u"Weiter");
  EXPECT_EQ(box.Cancel, u"Abbrechen");
}

TEST(ShowPassword, TheDefaultPasswordIsASetting) {
  EXPECT_EQ(BuiltInShowPassword().size(), 57u);
  EXPECT_EQ(ShowPasswordDefault(), BuiltInShowPassword());
  TFakeBox box;
  box.Entry = u"changed";
  TBoxScope scope(&box);
  TRef<TIniFile> doc = Show("[Main]\nopt_usepass=1\n");
  ShowPasswordDefault() = u"changed";
  EXPECT_FALSE(AskShowPassword(nullptr, doc.Get()));
  ShowPasswordDefault() = BuiltInShowPassword();
  EXPECT_TRUE(AskShowPassword(nullptr, doc.Get()));
}

TEST(ShowPassword, WithoutADocumentTheShowDoesNotPlay) {
  TFakeBox box;
  TBoxScope scope(&box);
  EXPECT_FALSE(CheckShowPassword(nullptr, nullptr));
  EXPECT_EQ(box.Calls, 0);
  try {
    AskShowPassword(nullptr, nullptr);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Module(), "ovVekDialogUtils");
  }
}

// ---- printing

// A picture of seeded colour steps in "A8R8G8B8", opaque.
TRef<TDirectBitmap> SlidePicture(int32_t w, int32_t h) {
  auto b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t r = (x * 255) / (w - 1), g = (y * 255) / (h - 1), bl = ((x / 8 + y / 8) % 2) * 200 + 20;
      reinterpret_cast<uint32_t*>(b->Pixels8(y))[x] = 0xFF000000u | (r << 16) | (g << 8) | bl;
    }
  return b;
}

// The temporary root in a scratch folder; the print folder and the shell
// launcher are reset around each test.
class SlidePrintBase : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizeTempManager();
    ResetPrintFolder();
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    runtime_ = scratch_.MakeFolder("runtime", 0700);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    ResetPrintFolder();
    FinalizeTempManager();
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

  std::string LinuxPath(const String& win) {
    std::string path;
    win32::WinToLinuxPath(win, path);
    return path;
  }

  TScratchFolder scratch_;
  std::string runtime_;
  std::optional<std::string> saved_;
};

// Records what would be started instead of starting it.
class TLaunchRecorder {
 public:
  explicit TLaunchRecorder(int answer = 0) {
    saved_ = win32::SetShellLauncher([this, answer](const win32::TShellLaunch& launch) {
      Launches.push_back(launch);
      return answer;
    });
  }
  ~TLaunchRecorder() { win32::SetShellLauncher(saved_); }
  std::vector<win32::TShellLaunch> Launches;

 private:
  win32::TShellLauncher saved_;
};

using SlidePrint = SlidePrintBase;

Bytes BmpOf(TBitmap* bitmap) {
  auto stream = MakeRef<TMemoryStream>();
  EXPECT_TRUE(WriteBMP(bitmap, stream.Get()));
  Bytes bytes(size_t(stream->GetSize()));
  stream->SetPosition(0);
  if (!bytes.empty()) stream->Read(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

TEST_F(SlidePrint, TwoPrintsUseOneFolderAndTwoFilesHandedToLp) {
  TLaunchRecorder lp;
  const TRef<TDirectBitmap> picture = SlidePicture(33, 21);
  TRef<TImage> image = ImageFromBitmap(picture.Get(), false);
  EXPECT_TRUE(PrintFolder().empty());
  PrintSlideBitmap(nullptr, image.Get());
  const String folder = PrintFolder();
  PrintSlideBitmap(nullptr, image.Get());
  EXPECT_EQ(PrintFolder(), folder);
  ASSERT_EQ(lp.Launches.size(), 2u);

  // The folder is a fresh one under the per-user root, closed to others.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'\\');
  const std::string linuxFolder = LinuxPath(folder);
  EXPECT_EQ(linuxFolder.rfind(runtime_ + "/ORVANE_TEMP_ROOT1/", 0), 0u) << linuxFolder;
  struct stat root;
  ASSERT_EQ(stat((runtime_ + "/ORVANE_TEMP_ROOT1").c_str(), &root), 0);
  EXPECT_EQ(root.st_mode & 0777, 0700u);

  std::vector<std::string> files;
  const Bytes expected = BmpOf(picture->ConvertTo(pfR8G8B8, BitmapClassOf<TDirectBitmap>()).Get());
  for (const win32::TShellLaunch& launch : lp.Launches) {
    ASSERT_EQ(launch.Argv.size(), 2u);
    EXPECT_EQ(launch.Argv[0], "lp");
    EXPECT_EQ(launch.Program, "lp");
    EXPECT_TRUE(launch.Search);
    const std::filesystem::path file(launch.Argv[1]);
    EXPECT_EQ(file.parent_path().string() + "/", linuxFolder);
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.bmp"
    const std::string name = file.filename();
    EXPECT_EQ(name.size(), 42u) << name;
    EXPECT_EQ(name.front(), '{');
    EXPECT_EQ(name.substr(37), "}.bmp");
    // The file stays, holding the picture.
    EXPECT_EQ(ReadFileBytes(file), expected);
    files.push_back(name);
  }
  EXPECT_NE(files[0], files[1]);

  // The files outlive the process's end (lp may still read them); the next
  // start removes them.
  FinalizeTempManager();
  EXPECT_TRUE(std::filesystem::exists(linuxFolder + files[0]));
  GetTempRoot();
  EXPECT_FALSE(std::filesystem::exists(linuxFolder));
}

// The print service reads 24-bit BMP files: every picture reaches its file
// as 24-bit colour, the same colours the system reads from its pixels.
TEST_F(SlidePrint, PicturesOfEveryWidthReachTheFileAs24BitColour) {
  TLaunchRecorder lp;
  const TRef<TDirectBitmap> pattern = SlidePicture(13, 7);
  for (const char16_t* name : {u"A8R8G8B8", u"A8r8g8b8", u"X8B8G8R8", u"B5G6R5", u"B5G5R5X1", u"R8G8B8", u"B8G8R8"}) {
    SCOPED_TRACE(ToUTF8(name));
    const TRef<TBitmap> picture = pattern->ConvertTo(PixelFormatByName(name), BitmapClassOf<TDirectBitmap>());
    ASSERT_TRUE(picture);
    const size_t before = lp.Launches.size();
    PrintSlideBitmap(nullptr, ImageFromBitmap(picture.Get(), false).Get());
    ASSERT_EQ(lp.Launches.size(), before + 1);
    const Bytes file = ReadFileBytes(lp.Launches.back().Argv[1]);
    ASSERT_GT(file.size(), 54u);
    EXPECT_EQ(file[28], 24);  // bits per pixel
    EXPECT_EQ(file[30], 0);   // no compression
    const TRef<TBitmap> colours = picture->ConvertTo(pfR8G8B8, BitmapClassOf<TDirectBitmap>());
    EXPECT_EQ(file, BmpOf(colours.Get()));
  }
}

TEST_F(SlidePrint, WhatCannotBePrintedPrintsNothingAndIsLogged) {
  TLaunchRecorder lp;
  testing_log::TCapturedLog log;
  // No picture: nothing at all, not even the folder.
  PrintSlideBitmap(nullptr, nullptr);
  EXPECT_TRUE(PrintFolder().empty());

  // A grey picture has no BMP form here: no file, nothing printed.
  auto grey = MakeRef<TDirectBitmap>(8, 8, pfY8);
  TRef<TImage> image = ImageFromBitmap(grey.Get(), false);
  PrintSlideBitmap(nullptr, image.Get());
  EXPECT_TRUE(lp.Launches.empty());
  ASSERT_FALSE(PrintFolder().empty());
  EXPECT_TRUE(std::filesystem::is_empty(LinuxPath(PrintFolder())));
  EXPECT_TRUE(log.Log->Has("Print: the picture could not be written")) ;
}

TEST_F(SlidePrint, WithoutLpNothingIsPrintedAndTheFailureIsLogged) {
  TLaunchRecorder lp(ENOENT);  // what starting a missing lp answers
  testing_log::TCapturedLog log;
  TRef<TImage> image = ImageFromBitmap(SlidePicture(9, 9).Get(), false);
  PrintSlideBitmap(nullptr, image.Get());
  EXPECT_EQ(lp.Launches.size(), 1u);
  EXPECT_TRUE(log.Log->Has("was not handed to the print service (shell result 31)"));
}

// ---- end to end through a private print server

// A print server of its own: configuration, spool and logs in a scratch
// folder, a local socket as its only listener, one queue "q" that prints
// into a PDF file through the PDF driver of the print filters. The server
// dies with the test.
class TPrintServer {
 public:
  explicit TPrintServer(const TScratchFolder& scratch) : root_(scratch.MakeFolder("cups", 0755)) {
    for (const char* d : {"spool", "tmp", "cache", "state", "log", "out"}) mkdir((root_ + "/" + d).c_str(), 0755);
    // The filters run as the server's own user ("lp" when it runs as root)
    // and must reach the scratch folder.
    chmod(scratch.Path().c_str(), 0755);
    std::ofstream(root_ + "/cups-files.conf")
        << "ServerRoot " << root_ << "\nRequestRoot " << root_ << "/spool\nTempDir " << root_
        << "/tmp\nCacheDir " << root_ << "/cache\nStateDir " << root_ << "/state\nErrorLog " << root_
        << "/log/error_log\nAccessLog " << root_ << "/log/access_log\nPageLog " << root_
        << "/log/page_log\nPrintcap " << root_ << "/printcap\nFileDevice Yes\nSandboxing Relaxed\n"
        << "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\n";
    std::ofstream(root_ + "/cupsd.conf") << "Listen " << Socket() << "\nLogLevel debug\nBrowsing No\n"
                                         << "WebInterface No\n<Location />\nOrder allow,deny\nAllow all\n"
                                         << "</Location>\n";
  }
  std::string Socket() const { return root_ + "/cups.sock"; }
  std::string Output() const { return root_ + "/out/slide.pdf"; }
  std::string ErrorLog() const {
    std::ifstream f(root_ + "/log/error_log");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Starts the server and sets up the queue; false with the reason.
  bool Start(std::string& why) {
    server_.SetStopSignal(SIGTERM);
    if (!server_.Start("/usr/sbin/cupsd",
                       {"cupsd", "-f", "-c", root_ + "/cupsd.conf", "-s", root_ + "/cups-files.conf"})) {
      why = "cupsd did not start";
      return false;
    }
    // Ready when it answers on its socket.
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      std::string answer;
      up = Run({"lpstat", "-r"}, &answer) && answer == "scheduler is running";
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
      why = "cupsd does not answer: " + ErrorLog();
      return false;
    }
    if (!Run({"lpadmin", "-p", "q", "-E", "-v", "file://" + Output(), "-P",
              "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd"}) ||
        !Run({"lpadmin", "-d", "q"})) {
      why = "the queue could not be made: " + ErrorLog();
      return false;
    }
    return true;
  }

  // Runs a client program against this server, bounded to 30 s.
  // The first line of its output goes to firstLine when asked.
  bool Run(const std::vector<std::string>& argv, std::string* firstLine = nullptr) {
    TChildProcess child;
    const std::string program =
        std::filesystem::exists("/usr/bin/" + argv[0]) ? "/usr/bin/" + argv[0] : "/usr/sbin/" + argv[0];
    if (!child.Start(program, argv, {"CUPS_SERVER=" + Socket()}))
      return false;
    child.CloseInput();
    if (firstLine) child.ReadLine(*firstLine);
    int code = -1;
    if (!child.WaitFor(30000, code)) return false;
    return code == 0;
  }

 private:
  std::string root_;
  TChildProcess server_;
};

using SlidePrintOracle = SlidePrintBase;

// The slide picture printed through lp reaches the PDF as one image with
// the picture's pixels.
TEST_F(SlidePrintOracle, APrintedSlideBecomesOneImageOfItsPixelsInThePdf) {
  ASSERT_TRUE(std::filesystem::exists("/usr/sbin/cupsd")) << "the print server is installed by scripts/setup";
  ASSERT_TRUE(testing_imaging::HaveProgram("lp") && testing_imaging::HaveProgram("pdfimages"));
  TPrintServer server(scratch_);
  std::string why;
  ASSERT_TRUE(server.Start(why)) << why;

  const std::optional<std::string> savedServer =
      std::getenv("CUPS_SERVER") ? std::optional<std::string>(std::getenv("CUPS_SERVER")) : std::nullopt;
  setenv("CUPS_SERVER", server.Socket().c_str(), 1);
  const int32_t w = 64, h = 40;
  const TRef<TDirectBitmap> picture = SlidePicture(w, h);
  TRef<TImage> image = ImageFromBitmap(picture.Get(), false);
  PrintSlideBitmap(nullptr, image.Get());
  if (savedServer) {
    setenv("CUPS_SERVER", savedServer->c_str(), 1);
  } else {
    unsetenv("CUPS_SERVER");
  }

  // Wait, bounded, for the job to complete: the PDF is whole then.
  bool printed = false;
  for (int i = 0; i < 300 && !printed; ++i) {
    std::string completed;
    printed = server.Run({"lpstat", "-W", "completed", "-o", "q"}, &completed) && !completed.empty();
    if (!printed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(printed) << "the print server did not complete the job: " << server.ErrorLog();
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string list = dir.File("list.txt");
  ASSERT_TRUE(testing_imaging::RunProgram({"pdfimages", "-list", server.Output()}, list));

  // One image of the picture's size.
  std::ifstream listed(list);
  std::vector<std::string> lines;
  for (std::string line; std::getline(listed, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << "header, rule and one image expected";
  std::istringstream fields(lines[2]);
  std::string page, num, type, width, height;
  fields >> page >> num >> type >> width >> height;
  EXPECT_EQ(type, "image");
  EXPECT_EQ(width, std::to_string(w));
  EXPECT_EQ(height, std::to_string(h));

  ASSERT_TRUE(testing_imaging::RunProgram({"pdfimages", "-png", server.Output(), dir.File("img")}));
  const std::string rgb = dir.File("img.rgb");
  ASSERT_TRUE(testing_imaging::RunProgram({"convert", dir.File("img-000.png"), "-depth", "8", "rgb:" + rgb}));
  const Bytes got = ReadFileBytes(rgb);
  ASSERT_EQ(got.size(), size_t(w) * h * 3);
  int worst = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = picture->Pixels8(y) + 4 * x;  // B, G, R, A
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(got[(size_t(y) * w + x) * 3 + c]) - int(p[2 - c])));
    }
  EXPECT_LE(worst, 3);
}

}  // namespace in_ovVekDialogUtilsTest
