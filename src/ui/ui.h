// The configuration dialogs as the driver entry reaches them.
#pragma once

namespace zrv::ui {

// Modal Configure dialog (Quality, Mode, format switches, Advanced page) and
// About box, owned by the host's window. Without a windowing system they
// point the user to the command-line form of the same settings.
void ShowConfigureDialog(void* owner);
void ShowAboutDialog(void* owner);

// The module whose resources hold the dialog templates and bitmaps; the
// library's entry routine records it.
void SetModuleHandle(void* module);

}  // namespace zrv::ui
