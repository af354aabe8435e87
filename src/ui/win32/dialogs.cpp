// The Configure, Advanced and About dialogs as Win32 dialog boxes. The
// procedures only move values between the controls and the dialog logic.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "ui/dialog_logic.h"
#include "ui/ui.h"
#include "ui/win32/resource.h"

namespace zrv::ui {
namespace {

// Stays null until SetModuleHandle runs; Module() covers that case.
HINSTANCE g_module = nullptr;

// The fallback is the handle of the process's executable, which finds the dialog templates only
// when they are linked into it. Inside a library the handle must be recorded first.
HINSTANCE Module() {
  return g_module ? g_module : GetModuleHandleA(nullptr);
}

// Per dialog window: the row labels of its chart.
struct DialogState {
  // Owned by this state: loaded in Attach, deleted in Detach. May be null when loading failed; the
  // chart is then painted without its labels.
  HBITMAP labels = nullptr;
  bool ready = false;  // selection changes count only once the controls are filled
};

// Null before Attach and after Detach. Windows sends some messages before WM_INITDIALOG, so
// message handlers have to test the result.
DialogState* StateOf(HWND dialog) {
  return reinterpret_cast<DialogState*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// Gives each dialog window its own state, so Advanced can be open over Configure without sharing a
// bitmap or a ready flag. Every Attach needs the Detach in WM_DESTROY.
void Attach(HWND dialog) {
  DialogState* state = new DialogState;
  state->labels = LoadBitmapA(Module(), MAKEINTRESOURCEA(IDB_CHART_LABELS));
  SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
}

void Detach(HWND dialog) {
  DialogState* state = StateOf(dialog);
  // Cleared before the state is freed, so a later message finds null and not a dangling pointer.
  SetWindowLongPtrA(dialog, DWLP_USER, 0);
  if (!state) return;
  if (state->labels) DeleteObject(state->labels);
  delete state;
}

// Runs only for WM_PAINT. BeginPaint also validates the update region; without it Windows would
// keep sending the message. The settings are the copy being edited, so the chart follows choices
// that are not saved yet.
void PaintChart(HWND dialog, const settings::CodecSettings& s, int left) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dialog, &ps);
  if (!dc) return;
  DialogState* state = StateOf(dialog);
  if (state && state->labels) {
    HDC memory = CreateCompatibleDC(dc);
    if (memory) {
      // The previous bitmap must be selected back before the DC goes away: GDI does not delete a
      // bitmap that is still selected, and Detach deletes the labels later.
      HGDIOBJ old = SelectObject(memory, state->labels);
      BitBlt(dc, left, kChartTop, kLabelsWidth, kChartHeight, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
    }
  }
  // The order matters, as later fills cover earlier ones: area, grid, bars. FillRect leaves out
  // the right and bottom edges just as ChartFill does, so the coordinates pass through unchanged.
  for (const ChartFill& f : ChartFills(s, left, kChartTop)) {
    HBRUSH brush = CreateSolidBrush(RGB(f.colour.r, f.colour.g, f.colour.b));
    if (!brush) continue;
    RECT r{f.left, f.top, f.right, f.bottom};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  EndPaint(dialog, &ps);
}

void Repaint(HWND dialog) {
  // FALSE skips erasing the background; the chart paints over its old self, which avoids flicker.
  InvalidateRect(dialog, nullptr, FALSE);
}

// Appends in array order, because the dialog logic identifies items by their index. A selected
// value of -1 makes CB_SETCURSEL clear the selection, which is how "no item" is shown.
template <size_t N>
void FillList(HWND dialog, int id, const char* const (&items)[N], int selected) {
  for (const char* item : items) {
    SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Returns CB_ERR, which is -1, when nothing is selected; that matches the "no item" value of the
// dialog logic.
int Selection(HWND dialog, int id) {
  return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0));
}

// A selection set by message raises no CBN_SELCHANGE, so writing controls back does not re-enter
// the command handlers.
void Select(HWND dialog, int id, int item) {
  SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
}

bool Checked(HWND dialog, int id) {
  return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

void Check(HWND dialog, int id, bool on) {
  CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
}

std::string Text(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  const int length = control ? GetWindowTextLengthA(control) : 0;
  // One character more than the length for the terminator; afterwards the string shrinks to what
  // was really copied. A missing control gives an empty string.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const UINT n = GetDlgItemTextA(dialog, id, text.data(), length + 1);
  text.resize(n);
  return text;
}

// ---- Advanced --------------------------------------------------------------

AdvancedControls ReadAdvanced(HWND dialog) {
  // Takes a full snapshot after the user's change, the state that the Click and Choose functions
  // expect.
  AdvancedControls k;
  k.threshold = Text(dialog, IDC_THRESHOLD);
  k.intensity = Text(dialog, IDC_INTENSITY);
  k.keyInterval = Text(dialog, IDC_KEY_INTERVAL);
  // The window itself remembers whether the box is enabled; reading it back carries the state from
  // one command to the next.
  k.keyIntervalEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_KEY_INTERVAL)) != FALSE;
  k.fullSearch = Checked(dialog, IDC_FULL_SEARCH);
  k.smsad = Checked(dialog, IDC_SMSAD);
  k.ppFrame = Checked(dialog, IDC_PP_FRAME);
  k.pframes = Checked(dialog, IDC_PFRAMES);
  k.forceKeyFrames = Checked(dialog, IDC_FORCE_KEY_FRAMES);
  k.modelItem = Selection(dialog, IDC_MODEL);
  k.motionItem = Selection(dialog, IDC_MOTION);
  return k;
}

// The boxes, lists and the enabled state; the edit boxes keep the user's text.
void WriteAdvanced(HWND dialog, const AdvancedControls& k) {
  Check(dialog, IDC_FULL_SEARCH, k.fullSearch);
  Check(dialog, IDC_SMSAD, k.smsad);
  Check(dialog, IDC_PP_FRAME, k.ppFrame);
  Check(dialog, IDC_PFRAMES, k.pframes);
  Check(dialog, IDC_FORCE_KEY_FRAMES, k.forceKeyFrames);
  Select(dialog, IDC_MODEL, k.modelItem);
  Select(dialog, IDC_MOTION, k.motionItem);
  EnableWindow(GetDlgItem(dialog, IDC_KEY_INTERVAL), k.keyIntervalEnabled);
}

void InitAdvanced(HWND dialog) {
  Attach(dialog);
  const AdvancedControls k = OpenAdvanced(ProcessCopies().advanced);
  SendDlgItemMessageA(dialog, IDC_THRESHOLD, EM_LIMITTEXT, kThresholdDigits, 0);
  SetDlgItemTextA(dialog, IDC_THRESHOLD, k.threshold.c_str());
  SetDlgItemTextA(dialog, IDC_INTENSITY, k.intensity.c_str());
  SetDlgItemTextA(dialog, IDC_KEY_INTERVAL, k.keyInterval.c_str());
  FillList(dialog, IDC_MODEL, kModelItems, k.modelItem);
  FillList(dialog, IDC_MOTION, kMotionItems, k.motionItem);
  WriteAdvanced(dialog, k);
  // Must come last. Setting the edit texts above already sends WM_COMMAND, and handling it then
  // would read half-filled controls and write them back.
  StateOf(dialog)->ready = true;
}

// Each command is one round: read all controls, let the dialog logic adjust them and the advanced
// copy, write them back and repaint. Notifications without a case, such as typing in an edit box,
// pass through with nothing changed. OK and Cancel return before the write.
void AdvancedCommand(HWND dialog, int id, int code) {
  DialogState* state = StateOf(dialog);
  if (!state || !state->ready) return;
  settings::CodecSettings& s = ProcessCopies().advanced;
  AdvancedControls k = ReadAdvanced(dialog);
  switch (id) {
    case IDOK: {
      const Refusal r = ConfirmAdvanced(k, s);
      // Returning without EndDialog keeps the page open with the user's text in place.
      if (r.text) {
        platform::ShowMessageBox(r.text, r.caption, platform::Buttons::Ok, platform::Icon::Warning);
        return;
      }
      EndDialog(dialog, IDOK);
      return;
    }
    // Edits may remain in the advanced copy. They have no effect: Configure takes them over only
    // after IDOK, and StartAdvanced overwrites the copy next time.
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return;
    case IDC_FULL_SEARCH:
      if (code == BN_CLICKED) ClickFullSearch(k, s);
      break;
    case IDC_SMSAD:
      if (code == BN_CLICKED) ClickSmsad(k, s);
      break;
    case IDC_PP_FRAME:
      if (code == BN_CLICKED) ClickPPFrame(k, s);
      break;
    case IDC_FORCE_KEY_FRAMES:
      if (code == BN_CLICKED) ClickForceKeyFrames(k);
      break;
    case IDC_MOTION:
      if (code == CBN_SELCHANGE) ChooseMotion(k, s);
      break;
    case IDC_MODEL:
      if (code == CBN_SELCHANGE) ChooseModel(k, s);
      break;
    default:
      break;
  }
  WriteAdvanced(dialog, k);
  Repaint(dialog);
}

INT_PTR CALLBACK AdvancedProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  try {
    switch (message) {
      case WM_INITDIALOG:
        InitAdvanced(dialog);
        return TRUE;
      case WM_COMMAND:
        AdvancedCommand(dialog, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
      case WM_PAINT:
        PaintChart(dialog, ProcessCopies().advanced, kAdvancedChartLeft);
        return TRUE;
      // Returns FALSE so that the default handling of the message still takes place.
      case WM_DESTROY:
        Detach(dialog);
        return FALSE;
    }
  } catch (...) {
    // Nothing may unwind through the window manager.
  }
  return FALSE;
}

// ---- Configure -------------------------------------------------------------

void InitConfigure(HWND dialog) {
  Attach(dialog);
  // Reloads the store each time, so changes left in the working copy by an earlier Cancel are
  // gone.
  const ConfigureView v = OpenConfigure(ProcessCopies());
  FillList(dialog, IDC_QUALITY, kQualityItems, v.qualityItem);
  FillList(dialog, IDC_MODE, kModeItems, v.modeItem);
  Check(dialog, IDC_ALWAYS_RGB, v.alwaysRgb);
  Check(dialog, IDC_INTERLACED, v.interlaced);
  StateOf(dialog)->ready = true;
}

// Quality and Mode go into the working copy as they are chosen, but the two format switches live
// only in their check boxes until OK reads them.
void ConfigureCommand(HWND dialog, int id, int code) {
  DialogState* state = StateOf(dialog);
  if (!state || !state->ready) return;
  DialogCopies& c = ProcessCopies();
  switch (id) {
    case IDC_QUALITY:
      if (code != CBN_SELCHANGE) return;
      ChooseQuality(c, Selection(dialog, IDC_QUALITY));
      Repaint(dialog);
      return;
    case IDC_MODE:
      if (code != CBN_SELCHANGE) return;
      ChooseMode(c, Selection(dialog, IDC_MODE));
      Repaint(dialog);
      return;
    case IDC_ADVANCED:
      StartAdvanced(c);
      // Blocks until the page closes, so the copy has to be prepared before and collected after. A
      // failure to open the page does not return IDOK either and leaves the working copy alone.
      if (DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_ADVANCED), dialog, AdvancedProc, 0) ==
          IDOK) {
        // Shows the Mode without sending CBN_SELCHANGE; ChooseMode therefore does not run over the
        // detailed settings just accepted.
        Select(dialog, IDC_MODE, FinishAdvanced(c));
      }
      Repaint(dialog);
      return;
    case IDC_HOME_PAGE:
      platform::OpenAddress(kHomePage);
      return;
    case IDOK:
      ConfirmConfigure(c, Checked(dialog, IDC_ALWAYS_RGB), Checked(dialog, IDC_INTERLACED));
      EndDialog(dialog, IDOK);
      return;
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return;
  }
}

INT_PTR CALLBACK ConfigureProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  try {
    switch (message) {
      case WM_INITDIALOG:
        InitConfigure(dialog);
        return TRUE;
      case WM_COMMAND:
        ConfigureCommand(dialog, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
      case WM_PAINT:
        PaintChart(dialog, ProcessCopies().working, kConfigureChartLeft);
        return TRUE;
      case WM_DESTROY:
        Detach(dialog);
        return FALSE;
    }
  } catch (...) {
    // Nothing may unwind through the window manager.
  }
  return FALSE;
}

// ---- About -----------------------------------------------------------------

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  // This box has no chart and so needs neither Attach nor Detach. TRUE lets Windows set the
  // initial focus.
  if (message == WM_INITDIALOG) return TRUE;
  if (message != WM_COMMAND) return FALSE;
  try {
    switch (LOWORD(wParam)) {
      case IDC_HOME_PAGE:
        platform::OpenAddress(kHomePage);
        return TRUE;
      case IDC_EMAIL:
        platform::OpenAddress(kMailAddress);
        return TRUE;
      case IDOK:
      case IDCANCEL:
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
  } catch (...) {
    // Nothing may unwind through the window manager.
  }
  return FALSE;
}

}  // namespace

// Returns once the dialog has closed. The result can be ignored because OK has already saved
// through ConfirmConfigure.
void ShowConfigureDialog(void* owner) {
  DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_CONFIGURE), static_cast<HWND>(owner),
                  ConfigureProc, 0);
}

void ShowAboutDialog(void* owner) {
  DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_ABOUT), static_cast<HWND>(owner), AboutProc, 0);
}

// Has to run before a dialog opens if the resources are in a library and not in the executable.
void SetModuleHandle(void* module) {
  g_module = static_cast<HINSTANCE>(module);
}

}  // namespace zrv::ui
