#include "relay/serial_line.h"

#include <QDeadlineTimer>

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

bool DrainOutput(TDeviceHandle device, int limitMs) {
    const QDeadlineTimer deadline(limitMs);
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(device, &errors, &status) || status.cbOutQue == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        Sleep(1);
    }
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
