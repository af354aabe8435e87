// DriverProc: a plain switch from the host's messages to the instance.
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "host/host.h"
#include "instance/instance.h"
#include "ui/ui.h"

#if defined(_WIN32)
// The SDK's DriverProc takes Windows types and the stdcall convention, which
// differ from the portable declaration on 32-bit Windows.
#else
#include "driver/driver.h"

// Outside Windows there is no system default handler, so a message below DRV_USER that Dispatch
// does not name is answered with 0.
LRESULT DefDriverProc(uintptr_t, void*, uint32_t, LPARAM, LPARAM) {
  return 0;
}
#endif

namespace {

using zrv::CodecInst;

// The instances the driver has handed out and not yet closed. Ids are never
// reused, so a host that sends a message to a closed instance is refused
// instead of reaching freed memory or another host's instance. Each instance
// takes one message at a time: hosts may call from several threads.
struct Slot {
  std::mutex lock;
  std::unique_ptr<CodecInst> inst;  // null once closed
};

class Registry {
 public:
  uintptr_t Add(std::unique_ptr<CodecInst> inst) {
    auto slot = std::make_shared<Slot>();
    slot->inst = std::move(inst);
    const std::lock_guard<std::mutex> hold(lock_);
    const uintptr_t id = ++lastId_;
    live_.emplace(id, std::move(slot));
    return id;
  }
  std::shared_ptr<Slot> Find(uintptr_t id) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Slot> Remove(uintptr_t id) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = live_.find(id);
    if (it == live_.end()) return nullptr;
    std::shared_ptr<Slot> slot = std::move(it->second);
    live_.erase(it);
    return slot;
  }

 private:
  std::mutex lock_;
  uintptr_t lastId_ = 0;
  std::unordered_map<uintptr_t, std::shared_ptr<Slot>> live_;
};

// Never destroyed: instances a host leaks stay leaked rather than having
// their threads joined while the library unloads.
Registry& Instances() {
  static Registry* registry = new Registry;
  return *registry;
}

LRESULT Open(LPARAM lParam2) {
  ICOPEN* open = reinterpret_cast<ICOPEN*>(lParam2);
  if (open && open->fccType != zrv::kFourccVidc) return 0;
  std::unique_ptr<CodecInst> inst(new (std::nothrow) CodecInst());
  uintptr_t id = 0;
  if (inst) {
    try {
      id = Instances().Add(std::move(inst));
    } catch (...) {
      id = 0;
    }
  }
  if (open) open->dwError = id ? ICERR_OK : ICERR_MEMORY;
  return LRESULT(id);
}

LRESULT Close(uintptr_t driverId) {
  if (driverId == 0) return 1;  // no instance: nothing to do
  const std::shared_ptr<Slot> slot = Instances().Remove(driverId);
  if (!slot) return 0;
  // Waits for a message another thread is still sending to it.
  const std::lock_guard<std::mutex> hold(slot->lock);
  slot->inst.reset();
  return 1;
}

LRESULT Dispatch(CodecInst* inst, uintptr_t driverId, void* driverHandle, uint32_t message,
                 LPARAM lParam1, LPARAM lParam2) {
  auto bih = [](LPARAM p) { return reinterpret_cast<BITMAPINFOHEADER*>(p); };
  switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_QUERYCONFIGURE:
    case DRV_INSTALL:
    case DRV_REMOVE:
      return 1;
    case DRV_OPEN:
      return Open(lParam2);
    case DRV_CLOSE:
      return Close(driverId);
    case DRV_CONFIGURE:
      zrv::ui::ShowConfigureDialog(reinterpret_cast<void*>(lParam1));
      return 1;
  }
  if (message < DRV_USER) {
#if defined(_WIN32)
    return DefDriverProc(driverId, static_cast<HDRVR>(driverHandle), message, lParam1, lParam2);
#else
    return DefDriverProc(driverId, driverHandle, message, lParam1, lParam2);
#endif
  }

  switch (message) {
    case ICM_CONFIGURE:
      if (lParam1 != -1) zrv::ui::ShowConfigureDialog(reinterpret_cast<void*>(lParam1));
      return ICERR_OK;
    case ICM_ABOUT:
      if (lParam1 != -1) zrv::ui::ShowAboutDialog(reinterpret_cast<void*>(lParam1));
      return ICERR_OK;
    case ICM_DECOMPRESS_GET_PALETTE:
      return ICERR_BADFORMAT;
  }
  // Everything below works on an instance; a host that sends it before
  // opening one gets a refusal rather than a crash.
  if (!inst) return ICERR_UNSUPPORTED;
  switch (message) {
    case ICM_COMPRESS_GET_FORMAT:
      return inst->CompressGetFormat(bih(lParam1), bih(lParam2));
    case ICM_COMPRESS_GET_SIZE:
      return inst->CompressGetSize(bih(lParam1));
    case ICM_COMPRESS_QUERY:
      return inst->CompressQuery(bih(lParam1), bih(lParam2));
    case ICM_COMPRESS_BEGIN:
      return inst->CompressBegin(bih(lParam1), bih(lParam2));
    case ICM_COMPRESS:
      return inst->Compress(reinterpret_cast<ICCOMPRESS*>(lParam1));
    case ICM_COMPRESS_END:
      inst->CompressEnd();
      return ICERR_OK;
    case ICM_DECOMPRESS_GET_FORMAT:
      return inst->DecompressGetFormat(bih(lParam1), bih(lParam2));
    case ICM_DECOMPRESS_QUERY:
      return inst->DecompressQuery(bih(lParam1), bih(lParam2));
    case ICM_DECOMPRESS_BEGIN:
      return inst->DecompressBegin(bih(lParam1), bih(lParam2));
    case ICM_DECOMPRESS:
      return inst->Decompress(reinterpret_cast<ICDECOMPRESS*>(lParam1));
    case ICM_DECOMPRESS_END:
      inst->DecompressEnd();
      return ICERR_OK;
    case ICM_GETSTATE:
      return inst->GetState(reinterpret_cast<void*>(lParam1), size_t(lParam2));
    case ICM_SETSTATE:
      return inst->SetState(reinterpret_cast<const void*>(lParam1), size_t(lParam2));
    case ICM_GETINFO:
      return inst->GetInfo(reinterpret_cast<ICINFO*>(lParam1), size_t(lParam2));
    case ICM_GETDEFAULTQUALITY:
      return inst->GetDefaultQuality(reinterpret_cast<DWORD*>(lParam1));
    default:
      return ICERR_UNSUPPORTED;
  }
}

LRESULT DispatchGuarded(uintptr_t driverId, void* driverHandle, uint32_t message, LPARAM lParam1,
                        LPARAM lParam2) {
  try {
    // Only the instance messages need the instance; the plain driver
    // messages (DRV_OPEN among them) come with the system's id or none.
    if (message < DRV_USER || driverId == 0)
      return Dispatch(nullptr, driverId, driverHandle, message, lParam1, lParam2);
    const std::shared_ptr<Slot> slot = Instances().Find(driverId);
    if (!slot) return ICERR_BADHANDLE;
    const std::lock_guard<std::mutex> hold(slot->lock);
    if (!slot->inst) return ICERR_BADHANDLE;  // closed while this message waited
    return Dispatch(slot->inst.get(), driverId, driverHandle, message, lParam1, lParam2);
  } catch (...) {
    // Nothing may unwind into the host.
    return message < DRV_USER ? 0 : ICERR_BADFORMAT;
  }
}

}  // namespace

#if defined(_WIN32)
extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driverHandle, UINT message,
                                     LPARAM lParam1, LPARAM lParam2) {
  return DispatchGuarded(driverId, driverHandle, message, lParam1, lParam2);
}

// The dialogs load their templates and bitmaps from this module.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD, LPVOID) {
  // Runs for each reason the loader calls with, thread starts and exits included, and passes on
  // the same handle every time.
  zrv::ui::SetModuleHandle(module);
  return TRUE;
}
#else
extern "C" __attribute__((visibility("default"))) intptr_t DriverProc(
    uintptr_t driverId, void* driverHandle, uint32_t message, intptr_t lParam1, intptr_t lParam2) {
  return DispatchGuarded(driverId, driverHandle, message, lParam1, lParam2);
}
#endif
