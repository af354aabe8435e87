// The Configure, Advanced and About dialogs and the codec's message boxes,
// driven as a user would: the main thread sits in ICConfigure, ICAbout or a
// call that shows a box while a second thread finds the window by its
// caption, works its controls with window messages, captures it and checks
// the painted chart, the texts and the registry.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "ui/dialog_logic.h"
#include "ui/win32/resource.h"
#include "wine_test.h"

namespace {

using namespace zrv::wine;
using zrv::settings::CodecSettings;
namespace ui = zrv::ui;

// The second thread finds each window by these titles, so they have to match the driver's dialogs
// character for character.
constexpr const char* kConfigureCaption =
    "ZRV Lossless Video Codec BETA v0.6.0 configuration dialog";
constexpr const char* kAdvancedCaption = "Advanced";
constexpr const char* kAboutCaption = "ZRV Lossless Video Codec BETA";

// Set once in main before a second thread exists and only read afterwards, so it needs no lock.
// While it is empty, Shoot saves nothing.
std::string g_shots;  // folder of the screenshots

// Runs `drive` on a second thread while this one shows a dialog through the
// compression manager; `show` returns when the dialog is closed.
DWORD WINAPI RunDrive(void* drive) {
  (*static_cast<const std::function<void()>*>(drive))();
  return 0;
}

// The thread starts first because `show` blocks until the dialog closes. `drive` is passed by
// address, which works only because this function does not return before the thread has ended. If
// the codec does not open, `drive` still runs and has to cope with a window that never appears.
void WhileShown(const std::function<void(HIC)>& show, const std::function<void()>& drive) {
  HANDLE thread =
      CreateThread(nullptr, 0, RunDrive, const_cast<std::function<void()>*>(&drive), 0, nullptr);
  HIC hic = ICOpen(ICTYPE_VIDEO, kZrvd, ICMODE_QUERY);
  if (hic) {
    show(hic);
    ICClose(hic);
  }
  // Joining here keeps the caller's locals, which `drive` holds by reference, alive long enough.
  // It also means registry checks made after this call see the finished state.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// For boxes that appear inside an ordinary codec call. `work` opens its own handle where it needs
// one, while the handle of WhileShown stays open around it; if that one fails to open, `work` is
// not run at all.
void WhileRunning(const std::function<void()>& work, const std::function<void()>& drive) {
  WhileShown([&work](HIC) { work(); }, drive);
}

// ICConfigure is a macro, so it cannot be passed to WhileShown directly; this gives it the needed
// signature.
void Configure(HIC hic) {
  ICConfigure(hic, nullptr);
}

// Lets the dialog's thread finish what it was sent and paint.
void Settle(HWND dialog) {
  // SendMessage to another thread's window returns only when that thread has handled the message,
  // which makes an empty message a barrier.
  SendMessageA(dialog, WM_NULL, 0, 0);
  // Frame and child controls are included because the captures read the screen, where stale pixels
  // would count as differences.
  RedrawWindow(dialog, nullptr, nullptr,
               RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  SendMessageA(dialog, WM_NULL, 0, 0);
}

HWND Item(HWND dialog, int id) {
  return GetDlgItem(dialog, id);
}

// CB_SETCURSEL does not notify the parent as a user's choice would, so the CBN_SELCHANGE command
// is sent by hand. Without it the dialog would show the new item but not act on it.
void Choose(HWND dialog, int id, int item) {
  HWND list = Item(dialog, id);
  SendMessageA(list, CB_SETCURSEL, WPARAM(item), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(list));
}

int Chosen(HWND dialog, int id) {
  return int(SendMessageA(Item(dialog, id), CB_GETCURSEL, 0, 0));
}

// GetWindowText can fetch a control's text here because the dialog runs in this same process.
std::string ChosenText(HWND dialog, int id) {
  char text[256] = {};
  GetWindowTextA(Item(dialog, id), text, sizeof text);
  return text;
}

// Returns only after the dialog has handled the click, so the new state can be checked at once.
// That suits check boxes; a button that opens a modal window would block this thread, which is
// what Press is for.
void Click(HWND dialog, int id) {
  SendMessageA(Item(dialog, id), BM_CLICK, 0, 0);
}

// A button whose command opens a modal window: posted, so this thread goes on.
void Press(HWND dialog, int id) {
  // OK and Cancel go this way too. As nothing has happened yet when this returns, callers follow
  // it with WaitForWindow or WaitForClose.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(Item(dialog, id)));
}

bool IsChecked(HWND dialog, int id) {
  return SendMessageA(Item(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::string Text(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// WM_SETTEXT is not held to an edit control's typing limit, so this can place any text. Use Type
// to test the limit.
void SetText(HWND dialog, int id, const char* text) {
  SendMessageA(Item(dialog, id), WM_SETTEXT, 0, LPARAM(text));
}

// WM_CHAR takes the path of real key presses, so the control's length limit applies. The
// characters go in at the caret and do not replace what is there, so clear the box first.
void Type(HWND dialog, int id, const char* keys) {
  for (const char* k = keys; *k; ++k) SendMessageA(Item(dialog, id), WM_CHAR, WPARAM(*k), 0);
}

// The texts of a message box's child windows.
std::vector<std::string> BoxTexts(HWND box) {
  // Button captions are collected along with the message, so callers search the list for a text
  // and do not rely on its position.
  std::vector<std::string> texts;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    texts.push_back(Text(child));
  }
  return texts;
}

void Shoot(HWND window, const char* name) {
  if (!g_shots.empty()) CaptureWindow(window, g_shots + "\\" + name + ".bmp");
}

// Pixels of a client rectangle as the screen shows them, rows top-down.
std::vector<COLORREF> CaptureClient(HWND window, int x, int y, int w, int h) {
  // Copies from the screen and not from the window's own DC, so another window lying on top would
  // show up in the result.
  POINT origin{x, y};
  ClientToScreen(window, &origin);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  // The negative height asks for top-down rows, so row 0 of the buffer is the top row. A
  // biSizeImage of 0 is allowed for uncompressed RGB.
  info.bmiHeader = RawHeader(Raw::Rgb24, w, -h);
  info.bmiHeader.biSizeImage = 0;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
  // GDI may batch drawing calls; the flush makes sure the copy is done before the bits are read
  // directly.
  GdiFlush();
  std::vector<COLORREF> pixels(size_t(w) * h);
  // DIB rows are padded to four bytes: a width of 5 needs 15 bytes and takes (15 + 3) & ~3 = 16.
  const int stride = (w * 3 + 3) & ~3;
  for (int row = 0; row < h; ++row) {
    const uint8_t* p = static_cast<const uint8_t*>(bits) + size_t(row) * stride;
    for (int col = 0; col < w; ++col)
      pixels[size_t(row) * w + col] = RGB(p[3 * col + 2], p[3 * col + 1], p[3 * col]);
  }
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// The row labels as the driver's resources hold them.
std::vector<COLORREF> LabelPixels() {
  const int w = ui::kLabelsWidth, h = ui::kChartHeight;
  std::vector<COLORREF> pixels;
  // This finds the driver only while it is loaded and takes no reference to it, so the function
  // belongs inside a `drive` callback, where the codec is open. Each failure ends in an empty
  // vector, which CheckChart reports.
  HMODULE driver = GetModuleHandleA("zrvd.dll");
  HBITMAP labels = driver ? LoadBitmapA(driver, MAKEINTRESOURCEA(IDB_CHART_LABELS)) : nullptr;
  if (!labels) return pixels;
  BITMAPINFO info{};
  info.bmiHeader = RawHeader(Raw::Rgb24, w, -h);
  info.bmiHeader.biSizeImage = 0;
  std::vector<uint8_t> bits(size_t((w * 3 + 3) & ~3) * h);
  HDC screen = GetDC(nullptr);
  // GetDIBits converts to 24 bits and returns the number of rows copied; anything short of the
  // full height leaves `pixels` empty.
  if (GetDIBits(screen, labels, 0, h, bits.data(), &info, DIB_RGB_COLORS) == h) {
    const int stride = (w * 3 + 3) & ~3;
    for (int row = 0; row < h; ++row) {
      for (int col = 0; col < w; ++col) {
        const uint8_t* p = &bits[size_t(row) * stride + 3 * col];
        pixels.push_back(RGB(p[2], p[1], p[0]));
      }
    }
  }
  ReleaseDC(nullptr, screen);
  DeleteObject(labels);
  return pixels;
}

// Compares every pixel of the chart with the labels and the fills the
// settings call for.
void CheckChart(Cases& t, HWND dialog, const CodecSettings& s, int left, const char* where) {
  const int w = ui::kLabelsWidth + ui::kBarAreaWidth, h = ui::kChartHeight;
  std::vector<COLORREF> want = LabelPixels();
  // Beyond reporting a missing bitmap, this size check guards the indexing of `want` below.
  if (!t.Check(want.size() == size_t(ui::kLabelsWidth) * h, "labels bitmap 110 in the driver")) {
    return;
  }
  // CLR_INVALID has its top byte set, which RGB never does. A pixel that neither a label nor a
  // fill covers therefore counts as wrong, so the fills must cover the whole bar area.
  std::vector<COLORREF> expected(size_t(w) * h, CLR_INVALID);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < ui::kLabelsWidth; ++x) {
      expected[size_t(y) * w + x] = want[size_t(y) * ui::kLabelsWidth + x];
    }
  }
  // With an origin of 0,0 the fills index `expected` directly, counted from the left edge of the
  // labels. Where fills overlap, the later one wins.
  for (const ui::ChartFill& f : ui::ChartFills(s, 0, 0)) {
    for (int y = f.top; y < f.bottom; ++y) {
      for (int x = f.left; x < f.right; ++x) {
        expected[size_t(y) * w + x] = RGB(f.colour.r, f.colour.g, f.colour.b);
      }
    }
  }
  // Both dialogs place the chart at the same height; only the left edge differs, hence the
  // parameter.
  const std::vector<COLORREF> seen = CaptureClient(dialog, left, ui::kChartTop, w, h);
  int wrong = 0, firstX = -1, firstY = -1;
  for (int i = 0; i < w * h; ++i) {
    if (seen[i] != expected[i]) {
      // The first difference alone sets the position, since `wrong` is 0 only then. Index w + 5
      // gives column 5 of row 1; with no difference both stay -1.
      if (!wrong++) firstX = i % w, firstY = i / w;
    }
  }
  t.Check(wrong == 0, std::string("chart of ") + where + ": " + std::to_string(wrong) +
                          " pixels differ, first at " + std::to_string(firstX) + "," +
                          std::to_string(firstY));
}

struct Setting {
  const char* name;
  DWORD value;
};

void CheckRegistry(Cases& t, const std::vector<Setting>& want) {
  for (const Setting& s : want) {
    // A recognisable filler that shows up in the message if ReadSetting leaves `v` alone.
    DWORD v = 0xdeadbeef;
    t.Check(ReadSetting(s.name, &v) && v == s.value,
            std::string(s.name) + " = " + std::to_string(v) + ", want " + std::to_string(s.value));
  }
}

// The values Snapshot compares across a cancelled dialog. A setting left out of this list could
// change on Cancel without a test noticing.
constexpr const char* kStoredNames[] = {
    "Method",     "AlwaysRGB", "EnableRGBA", "Interlaced", "DenThld",           "DenParam",
    "FullSearch", "SMSAD",     "PPFrame",    "Pframes",    "KeyFramesInterval", "ModelNumber",
    "CompPreset"};

std::vector<Setting> Snapshot() {
  std::vector<Setting> all;
  for (const char* name : kStoredNames) {
    DWORD v = 0xdeadbeef;
    // The result is ignored here because CheckRegistry demands a successful read later, so a value
    // that cannot be read still fails the test.
    ReadSetting(name, &v);
    all.push_back({name, v});
  }
  return all;
}

// One pair of inputs that Advanced must reject on OK, with the message expected for it.
struct Refused {
  const char* threshold;
  const char* intensity;
  const char* text;
};

// Stronger denoising and Balanced in Configure, PP-Frame off in Advanced (with
// the refusals on the way), OK in both.
void ConfigureAndAdvanced(Cases& t) {
  t.Begin("Configure and Advanced save Quality, Mode and PP-Frame; Mode turns manual");
  // Without a key the dialog starts from the built-in defaults, which the first checks and the
  // default-constructed `s` rely on.
  DeleteSettingsKey();
  WhileShown(Configure, [&t] {
    HWND cfg = WaitForWindow(kConfigureCaption);
    if (!t.Check(cfg != nullptr, "Configure opens")) return;
    Settle(cfg);
    Shoot(cfg, "configure");
    CodecSettings s;  // the key is made from the built-in defaults
    t.Check(Chosen(cfg, IDC_QUALITY) == 1 && Chosen(cfg, IDC_MODE) == 2, "defaults selected");
    t.Check(!IsChecked(cfg, IDC_ALWAYS_RGB) && !IsChecked(cfg, IDC_INTERLACED), "format boxes");
    CheckChart(t, cfg, s, ui::kConfigureChartLeft, "Configure, defaults");

    Choose(cfg, IDC_QUALITY, 3);
    t.Check(ChosenText(cfg, IDC_QUALITY) == "Allow stronger denoising", "Quality item 3");
    // Item 2 is already selected, but choosing it again still sends the notification, so the
    // handler runs.
    Choose(cfg, IDC_MODE, 2);
    t.Check(ChosenText(cfg, IDC_MODE) == "Balanced", "Mode item 2");
    // `s` follows by hand what the dialog should now hold, because CheckChart derives the expected
    // bars from it. Each later change in the dialog needs the same change here.
    s.Method = 14;
    s.denoiseEnabled = 1;
    s.DenParam = 20.0;
    s.DenThld = 50;
    s.SMSAD = 1;
    Settle(cfg);
    CheckChart(t, cfg, s, ui::kConfigureChartLeft, "Configure, stronger denoising");

    Press(cfg, IDC_ADVANCED);
    HWND adv = WaitForWindow(kAdvancedCaption);
    if (!t.Check(adv != nullptr, "Advanced opens")) {
      // Configure has to be closed even on failure: the main thread sits in ICConfigure until it
      // is, and the test would hang.
      Press(cfg, IDCANCEL);
      return;
    }
    Settle(adv);
    Shoot(adv, "advanced");
    t.Check(Text(Item(adv, IDC_THRESHOLD)) == "50", "threshold 50");
    t.Check(Text(Item(adv, IDC_INTENSITY)) == "20.000", "intensity 20.000");
    t.Check(Text(Item(adv, IDC_KEY_INTERVAL)) == "0", "key-frame interval 0");
    t.Check(!IsWindowEnabled(Item(adv, IDC_KEY_INTERVAL)), "interval box disabled");
    t.Check(!IsChecked(adv, IDC_FULL_SEARCH) && IsChecked(adv, IDC_SMSAD) &&
                IsChecked(adv, IDC_PP_FRAME) && IsChecked(adv, IDC_PFRAMES) &&
                !IsChecked(adv, IDC_FORCE_KEY_FRAMES),
            "check boxes from the settings");
    t.Check(ChosenText(adv, IDC_MOTION) == "Fast Compression After DVD", "motion item");
    t.Check(ChosenText(adv, IDC_MODEL) == "0.6.0 (better speed)", "model item");
    CheckChart(t, adv, s, ui::kAdvancedChartLeft, "Advanced");

    // The box is emptied first so that the typed digits are its whole content: of 12345 only 1234
    // gets in.
    SetText(adv, IDC_THRESHOLD, "");
    Type(adv, IDC_THRESHOLD, "12345");
    t.Check(Text(Item(adv, IDC_THRESHOLD)) == "1234", "a fifth digit cannot be typed");

    // Each row spoils one field and keeps the other valid, so the message shown can only come from
    // the spoiled one.
    const Refused refusals[] = {
        {"", "20.000", "Treshold should be an integer value between 1 and 9999."},
        {"0", "20.000", "Treshold should be an integer value between 1 and 9999."},
        {"50", "0", "Intensity must be a positive real number"},
        {"50", "none", "Intensity must be a positive real number"},
    };
    for (const Refused& r : refusals) {
      SetText(adv, IDC_THRESHOLD, r.threshold);
      SetText(adv, IDC_INTENSITY, r.intensity);
      Press(adv, IDOK);
      HWND box = WaitForWindow("Try again");
      if (!t.Check(box != nullptr, std::string("\"Try again\" for ") + r.text)) break;
      bool found = false;
      for (const std::string& text : BoxTexts(box)) found = found || text == r.text;
      t.Check(found, std::string("the box says ") + r.text);
      t.Check(GetWindow(box, GW_OWNER) == nullptr, "the box has no owner window");
      Shoot(box, "try_again");
      // Posted, since the box runs its own message loop on the dialog's thread; WaitForClose then
      // observes the result.
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      t.Check(WaitForClose(box), "the box closes");
      Settle(adv);
      t.Check(IsWindow(adv) && Text(Item(adv, IDC_THRESHOLD)) == r.threshold,
              "Advanced stays open with the text in place");
    }
    SetText(adv, IDC_THRESHOLD, "50");
    SetText(adv, IDC_INTENSITY, "20.000");

    // A click toggles, and the box was found checked above, so this clears it. Leaving the
    // preset's value is what turns Mode to manual below.
    Click(adv, IDC_PP_FRAME);
    t.Check(!IsChecked(adv, IDC_PP_FRAME), "PP-Frame cleared");
    s.PPFrame = 0;
    Settle(adv);
    CheckChart(t, adv, s, ui::kAdvancedChartLeft, "Advanced without PP-Frame");
    Press(adv, IDOK);
    t.Check(WaitForClose(adv), "Advanced closes on OK");

    Settle(cfg);
    t.Check(Chosen(cfg, IDC_MODE) == 4 &&
                ChosenText(cfg, IDC_MODE) == "Manual tuning (Advanced button)",
            "Mode shows manual tuning");
    Shoot(cfg, "configure_manual");
    CheckChart(t, cfg, s, ui::kConfigureChartLeft, "Configure after Advanced");
    Press(cfg, IDOK);
    t.Check(WaitForClose(cfg), "Configure closes on OK");
  });
  // Read only after WhileShown has returned, when both dialogs are closed. DenParam is stored as
  // an integer scaled by 10000, so 20.0 becomes 200000, and CompPreset 4 is the manual item of the
  // Mode list.
  CheckRegistry(t, {{"Method", 14},
                    {"CompPreset", 4},
                    {"PPFrame", 0},
                    {"SMSAD", 1},
                    {"FullSearch", 0},
                    {"ModelNumber", 2},
                    {"DenThld", 50},
                    {"DenParam", 200000},
                    {"Pframes", 1},
                    {"KeyFramesInterval", 0},
                    {"AlwaysRGB", 0},
                    {"Interlaced", 0},
                    {"EnableRGBA", 0}});
}

// Only the delta-frame settings change in Advanced: the Mode stays.
void DeltaFramesKeepMode(Cases& t) {
  // The key is deliberately not deleted: the clicks below toggle what ConfigureAndAdvanced saved.
  // Pframes goes from 1 to 0, AlwaysRGB and Interlaced from 0 to 1.
  t.Begin("delta-frame settings in Advanced keep the Mode; the format boxes are saved");
  WhileShown(Configure, [&t] {
    HWND cfg = WaitForWindow(kConfigureCaption);
    if (!t.Check(cfg != nullptr, "Configure opens")) return;
    Settle(cfg);
    Choose(cfg, IDC_MODE, 1);
    Press(cfg, IDC_ADVANCED);
    HWND adv = WaitForWindow(kAdvancedCaption);
    if (!t.Check(adv != nullptr, "Advanced opens")) {
      Press(cfg, IDCANCEL);
      return;
    }
    Settle(adv);
    Click(adv, IDC_PFRAMES);
    // Checking this enables the interval box, which has to happen before the 25 is entered.
    Click(adv, IDC_FORCE_KEY_FRAMES);
    t.Check(IsWindowEnabled(Item(adv, IDC_KEY_INTERVAL)), "interval box enabled while checked");
    SetText(adv, IDC_KEY_INTERVAL, "25");
    Press(adv, IDOK);
    t.Check(WaitForClose(adv), "Advanced closes on OK");
    Settle(cfg);
    t.Check(Chosen(cfg, IDC_MODE) == 1, "Mode unchanged");
    Click(cfg, IDC_ALWAYS_RGB);
    Click(cfg, IDC_INTERLACED);
    Press(cfg, IDOK);
    t.Check(WaitForClose(cfg), "Configure closes on OK");
  });
  // FullSearch, SMSAD and PPFrame come from Mode item 1, not from clicks in Advanced; PPFrame was
  // saved as 0 before.
  CheckRegistry(t, {{"CompPreset", 1},
                    {"FullSearch", 1},
                    {"SMSAD", 1},
                    {"PPFrame", 1},
                    {"Pframes", 0},
                    {"KeyFramesInterval", 25},
                    {"AlwaysRGB", 1},
                    {"Interlaced", 1}});
}

void CancelSavesNothing(Cases& t) {
  t.Begin("Cancel in Configure after Advanced saves nothing");
  // Taken before the dialog opens, so the comparison holds whatever the earlier tests left in the
  // registry.
  const std::vector<Setting> before = Snapshot();
  WhileShown(Configure, [&t] {
    HWND cfg = WaitForWindow(kConfigureCaption);
    if (!t.Check(cfg != nullptr, "Configure opens")) return;
    Settle(cfg);
    Choose(cfg, IDC_QUALITY, 0);
    Press(cfg, IDC_ADVANCED);
    HWND adv = WaitForWindow(kAdvancedCaption);
    // No early return when Advanced is missing: the failure is recorded below and Configure is
    // still cancelled, which lets the main thread go on.
    if (adv) {
      Settle(adv);
      Choose(adv, IDC_MOTION, 0);
      Click(adv, IDC_PFRAMES);
      // OK in Advanced only hands its values to Configure; the Cancel that follows must drop those
      // as well as Configure's own changes.
      Press(adv, IDOK);
      t.Check(WaitForClose(adv), "Advanced closes on OK");
    }
    t.Check(adv != nullptr, "Advanced opens");
    Settle(cfg);
    Click(cfg, IDC_ALWAYS_RGB);
    Press(cfg, IDCANCEL);
    t.Check(WaitForClose(cfg), "Configure closes on Cancel");
  });
  CheckRegistry(t, before);
}

void About(Cases& t) {
  t.Begin("About shows the codec and closes on OK");
  WhileShown([](HIC hic) { ICAbout(hic, nullptr); },
             [&t] {
               HWND about = WaitForWindow(kAboutCaption);
               if (!t.Check(about != nullptr, "About opens")) return;
               Settle(about);
               Shoot(about, "about");
               t.Check(Text(Item(about, IDC_EMAIL)) == "E-mail" &&
                           Text(Item(about, IDC_HOME_PAGE)) == "Home page",
                       "the two address buttons");
               Press(about, IDOK);
               t.Check(WaitForClose(about), "About closes on OK");
             });
}

std::string SystemText(DWORD code) {
  char text[512] = {};
  // The text comes in the system's language, so the expectation follows the machine the test runs
  // on. IGNORE_INSERTS is needed because no arguments are passed for placeholders.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  // System messages end in a line break, which is stripped so the text can equal that of the box.
  // If the lookup fails, the result is empty.
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Waits for a box, checks its texts and presses `button`.
void AnswerBox(Cases& t, const std::string& caption, const std::string& text, int button) {
  HWND box = WaitForWindow(caption.c_str());
  if (!t.Check(box != nullptr, "a box \"" + caption + "\"")) return;
  bool found = false, cancel = false;
  for (const std::string& s : BoxTexts(box)) {
    found = found || s == text;
    cancel = cancel || s == "Cancel";
  }
  t.Check(found, "the box says \"" + text + "\"");
  // The answer also tells which buttons to expect: a Cancel button must be there exactly when the
  // test answers with IDCANCEL.
  t.Check(cancel == (button == IDCANCEL), "the box's buttons");
  t.Check(GetWindow(box, GW_OWNER) == nullptr, "the box has no owner window");
  PostMessageA(box, WM_COMMAND, WPARAM(button), 0);
  t.Check(WaitForClose(box), "the box closes");
}

// Writes Method with any type and size, so a test can store data the codec would not write itself.
// Null `data` removes the value and leaves the rest of the key in place.
void SetMethodValue(DWORD type, const void* data, DWORD size) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\ZRV_lvc060", 0, nullptr, 0, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (data) {
    RegSetValueExA(key, "Method", 0, type, static_cast<const BYTE*>(data), size);
  } else {
    RegDeleteValueA(key, "Method");
  }
  RegCloseKey(key);
}

void RegistryWarnings(Cases& t) {
  const char kCodec[] = "ZRV Lossless Video Codec";
  const char kReading[] = "ZRV Lossless Video Codec trying to read from registry";
  const uint64_t wide = 14;
  const uint8_t narrow[2] = {14, 0};
  struct Case {
    const char* what;
    DWORD type;
    const void* data;
    DWORD size;
    std::string caption, text;
  };
  // The first two make the registry read itself fail, one for want of a value and one because
  // eight bytes do not fit a DWORD, so the system's error text is expected. The other two fit into
  // four bytes but have the wrong type or size, and get the codec's own text. "14" counts 3 bytes
  // with its terminating zero.
  const Case cases[] = {
      {"a missing Method", REG_NONE, nullptr, 0, kReading, SystemText(ERROR_FILE_NOT_FOUND)},
      {"a Method of eight bytes", REG_QWORD, &wide, 8, kReading, SystemText(ERROR_MORE_DATA)},
      {"a Method of two bytes", REG_BINARY, narrow, 2, kCodec, "Can't read from registry."},
      {"a Method that is text", REG_SZ, "14", 3, kCodec, "Can't read from registry."},
  };
  for (const Case& c : cases) {
    t.Begin(std::string("loading ") + c.what + " warns and takes Method 12");
    // Deleting the key and opening the codec once rebuilds it with defaults, so that afterwards
    // Method is the only value out of order. No box is expected in this round, hence the empty
    // `drive`.
    DeleteSettingsKey();
    CodecSettings first;
    WhileRunning(
        [&first] {
          HIC hic = ICOpen(ICTYPE_VIDEO, kZrvd, ICMODE_QUERY);
          if (hic) ICGetState(hic, &first, sizeof first);
          if (hic) ICClose(hic);
        },
        [] {});
    SetMethodValue(c.type, c.data, c.size);
    CodecSettings state;
    // Cleared so that a codec that fails to open, or a state that is never filled in, cannot pass
    // for Method 12.
    state.Method = 0;
    WhileRunning(
        [&state] {
          HIC hic = ICOpen(ICTYPE_VIDEO, kZrvd, ICMODE_QUERY);
          if (hic) ICGetState(hic, &state, sizeof state);
          if (hic) ICClose(hic);
        },
        [&] { AnswerBox(t, c.caption, c.text, IDOK); });
    t.Check(state.Method == 12, "Method " + std::to_string(state.Method));
  }
  // Removes the spoiled Method so the next test does not meet the warning box.
  DeleteSettingsKey();
}

void NewerVersion(Cases& t) {
  t.Begin("a key frame of a newer version asks to look for one and leaves the picture");
  const int w = 32, h = 16;
  CodecSettings s;
  s.Method = 11;
  CompressedHeader format;
  std::vector<Chunk> chunks;
  if (!CompressAll(t, s, Raw::Rgb24, w, h, {Picture(Raw::Rgb24, w, h, 0)}, &format, &chunks)) {
    return;
  }
  chunks[0].bytes[0] = 3;  // the model-number byte
  // Filled with a fixed byte so that a write of any other value shows in the comparison at the
  // end.
  std::vector<uint8_t> picture(RawBytes(Raw::Rgb24, w, h), 0xcd);
  // What ICDecompress then returns is the session's business; the box and the
  // untouched picture are what the user sees.
  WhileRunning(
      [&] {
        HIC hic = ICOpen(ICTYPE_VIDEO, kZrvd, ICMODE_DECOMPRESS);
        if (!hic) return;
        CompressedHeader in = format;
        // The compressed header carries the length of the chunk, as ICDecompress has no parameter
        // for it.
        in.bih.biSizeImage = DWORD(chunks[0].bytes.size());
        BITMAPINFOHEADER out = RawHeader(Raw::Rgb24, w, h);
        ICDecompress(hic, 0, &in.bih, chunks[0].bytes.data(), &out, picture.data());
        ICClose(hic);
      },
      [&t] {
        AnswerBox(t, "ZRV lossless codec",
                  "This file was created with a newer version. I cannot decompress "
                  "it.\nPress OK to go for a newer version.",
                  IDCANCEL);
      });
  t.Check(picture == std::vector<uint8_t>(picture.size(), 0xcd),
          "the output buffer is left unwritten");
}

}  // namespace

// dialogs_test DLL [SCREENSHOT_FOLDER]
int main(int argc, char** argv) {
  Cases t;
  t.Begin("the driver installs as vidc.ZRVD");
  if (!t.Check(argc >= 2 && InstallDriver(argv[1]), "ICInstall of the DLL")) return t.Summary();
  if (argc >= 3) g_shots = argv[2];
  // The order matters: DeltaFramesKeepMode builds on the settings saved by ConfigureAndAdvanced,
  // while RegistryWarnings deletes the key and so comes after the dialog tests.
  ConfigureAndAdvanced(t);
  DeltaFramesKeepMode(t);
  CancelSavesNothing(t);
  About(t);
  RegistryWarnings(t);
  NewerVersion(t);
  return t.Summary();
}
