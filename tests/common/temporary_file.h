#pragma once

// A new temporary disk file, empty, opened with `access` (GENERIC_READ, GENERIC_WRITE or both)
// and shared for reading; the system deletes it when its last handle closes. A child inherits
// the handle where `inheritable`. The handle, or INVALID_HANDLE_VALUE (Windows only).
void* TemporaryFile(unsigned long access, bool inheritable);
