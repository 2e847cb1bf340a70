// The mingw-w64 build imports Node-API from "NODE.EXE" through a delay-load import library. The
// functions live in whatever executable hosts the add-on (node.exe under another name, Electron),
// so the first call resolves that module as the process's own executable instead of loading a
// DLL by name. MSVC builds through node-gyp bring node-gyp's equivalent hook instead.
#if defined(_WIN32) && defined(__MINGW32__)

#include <windows.h>
// delayimp.h needs the types windows.h declares.
#include <delayimp.h>

namespace {

FARPROC WINAPI load_host_module(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  if (lstrcmpiA(info->szDll, "node.exe") != 0) return nullptr;
  return reinterpret_cast<FARPROC>(GetModuleHandleA(nullptr));
}

}  // namespace

PfnDliHook __pfnDliNotifyHook2 = load_host_module;

#endif
