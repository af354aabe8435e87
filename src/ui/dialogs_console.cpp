/*
 * Stands in for the windowed dialogs with plain message boxes that ignore the owner and point to
 * the command line; the module handle is dropped because no resources are loaded.
 */
#include "platform/platform.h"
#include "ui/ui.h"

namespace zrv::ui {

void ShowConfigureDialog(void*) {
  platform::ShowMessageBox("Use \"zrv config\" to choose Quality, Mode and the advanced settings.",
                           "ZRV Lossless Video Codec BETA v0.6.0 configuration dialog",
                           platform::Buttons::Ok, platform::Icon::Information);
}

void ShowAboutDialog(void*) {
  platform::ShowMessageBox("ZRV Lossless Video Codec v0.6.0", "ZRV Lossless Video Codec BETA",
                           platform::Buttons::Ok, platform::Icon::Information);
}

void SetModuleHandle(void*) {}

}  // namespace zrv::ui
