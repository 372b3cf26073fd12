#include "relay/serial_line.h"

#include <windows.h>

namespace programmateur {

QString ComPortPath(int n) {
    return QStringLiteral("\\\\.\\COM") + QString::number(n);
}

QString QtPortName(const QString &path) {
    return path;
}

// Windows opens a serial device for one handle at a time: Qt's own open is the claim.
bool TDeviceClaim::Take(const QString &) {
    return true;
}

void TDeviceClaim::Release() {}

void SetModemLines(TDeviceHandle device, bool raised) {
    (void)EscapeCommFunction(device, raised ? SETRTS : CLRRTS);
    (void)EscapeCommFunction(device, raised ? SETDTR : CLRDTR);
}

void SetRawLine(TDeviceHandle device, bool parityCheck) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device, &dcb))
        return;
    dcb.fBinary = TRUE;
    dcb.fParity = parityCheck ? TRUE : FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    // A quarter of the 4096-byte input queue.
    dcb.XonLim = 1024;
    dcb.XoffLim = 1024;
    (void)SetCommState(device, &dcb);
}

qint64 WriteWithin(TDeviceHandle device, const char *data, qint64 size, int limitMs) {
    // Qt opens the device for overlapped I/O: the write runs in the driver until it completes or, once the
    // time is up, is cancelled, and then reports the bytes it sent.
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        return -1;
    if (!WriteFile(device, data, static_cast<DWORD>(size), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(overlapped.hEvent);
        return -1;
    }
    // Even on a free line the driver needs a moment to send a frame; a write cancelled at once would leave
    // part of it for later, so a write is given at least MinimumWriteMs.
    constexpr int MinimumWriteMs = 20;
    const DWORD waitMs = static_cast<DWORD>(limitMs > MinimumWriteMs ? limitMs : MinimumWriteMs);
    if (WaitForSingleObject(overlapped.hEvent, waitMs) != WAIT_OBJECT_0)
        (void)CancelIoEx(device, &overlapped);
    DWORD written = 0;
    const bool ended =
        GetOverlappedResult(device, &overlapped, &written, TRUE) || GetLastError() == ERROR_OPERATION_ABORTED;
    CloseHandle(overlapped.hEvent);
    return ended ? static_cast<qint64>(written) : -1;
}

qint64 QueuedOutputBytes(TDeviceHandle device) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(device, &errors, &status))
        return 0;
    return status.cbOutQue;
}

bool DeviceGone(TDeviceHandle device) {
    DWORD errors = 0;
    COMSTAT status{};
    return !ClearCommError(device, &errors, &status);
}

// The data of every value under the registry key of the serial ports, in the registry's order.
QStringList GetSerialPortNames(const QString &) {
    QStringList names;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameSize = 256;
        wchar_t data[256];
        DWORD dataSize = sizeof(data);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, valueName, &valueNameSize, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ)
            names << QString::fromWCharArray(data, int(dataSize / sizeof(wchar_t))).section(QChar(0), 0, 0);
    }
    RegCloseKey(key);
    return names;
}

} // namespace programmateur
