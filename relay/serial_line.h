#pragma once

namespace programmateur {

// POSIX operations on an open serial device that Qt does not offer. Each ignores a device's refusal:
// a pseudo-terminal, for one, has no modem lines and no output queue of its own.

// Takes an advisory exclusive lock on the device without waiting. Locks belong to the device, not to the
// name it was opened by, and hold against root too. False when another open file holds the lock.
bool LockDevice(int fd);

// Raises or drops RTS and DTR.
void SetModemLines(int fd, bool raised);

// Raw 8-bit transfer with everything the line settings do not ask for off; input parity checking only
// when the line has parity; XON 0x11 and XOFF 0x13 for software flow control.
void SetRawLine(int fd, bool parityCheck);

// Waits until the output queue is empty and the last byte has left, at most limitMs. False when output
// was still queued at the limit; the caller then discards it.
bool DrainOutput(int fd, int limitMs);

// True when the device has hung up or gone away (adapter unplugged, other end of a pseudo-terminal closed).
bool DeviceGone(int fd);

} // namespace programmateur
