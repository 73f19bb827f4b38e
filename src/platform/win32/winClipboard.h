// The clipboard and movable global memory blocks.
//
// The clipboard holds blocks per format inside the process. Unicode text is
// also handed to SDL's clipboard (the desktop's, under X11) and read back
// from it when another program changed it; other formats (device-independent
// bitmaps) stay inside the process, as SDL carries only text.
//
// The sequence number rises with every EmptyClipboard and SetClipboardData
// and with every change of the desktop's text made by another program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/winMessages.h"

namespace win32 {

using HGLOBAL = struct HGLOBAL__*;

inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_DDESHARE = 0x2000;

// Blocks are at most 1 GiB; larger requests fail (nullptr).
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
// nullptr on success, the block itself on failure (as Windows).
HGLOBAL GlobalFree(HGLOBAL block);

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_DIBV5 = 17;

// Fails with ERROR_ACCESS_DENIED while another thread has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// The clipboard takes the block; nullptr when not open by this thread.
HGLOBAL SetClipboardData(UINT format, HGLOBAL block);
// The clipboard's own block: callers lock and unlock it, never free it.
HGLOBAL GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
DWORD GetClipboardSequenceNumber();

// Called by the message layer when SDL reports a clipboard change: true
// when the desktop's text differs from what this process put there, in
// which case the sequence number has risen.
bool NoteSystemClipboardChange();

}  // namespace win32
