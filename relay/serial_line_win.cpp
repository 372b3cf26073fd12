#include "relay/serial_line.h"

#include <QDeadlineTimer>

#include <vector>

#include <windows.h>

namespace programmateur {

QString comPortPath(int n) {
    return QStringLiteral("\\\\.\\COM") + QString::number(n);
}

QString DeviceClaim::qtPortName(const QString &path) const {
    return path;
}

// Windows opens a serial device for one handle at a time: Qt's own open is the claim.
void DeviceClaim::take(const QString &) {}

void DeviceClaim::release() {}

std::string descriptorShortage() {
    return {};
}

void setModemLines(DeviceHandle device, bool raised) {
    (void)EscapeCommFunction(device, raised ? SETRTS : CLRRTS);
    (void)EscapeCommFunction(device, raised ? SETDTR : CLRDTR);
}

void setRawLine(DeviceHandle device, bool parityCheck) {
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

qint64 writeWithin(DeviceHandle device, const char *data, qint64 size, int limitMs) {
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

qint64 queuedOutputBytes(DeviceHandle device) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(device, &errors, &status))
        return 0;
    return status.cbOutQue;
}

bool deviceGone(DeviceHandle device) {
    DWORD errors = 0;
    COMSTAT status{};
    return !ClearCommError(device, &errors, &status);
}

QStringList registryPortNames(HKEY root, const wchar_t *subKey) {
    QStringList names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return names;
    DWORD values = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                         &longestData, nullptr, nullptr) == ERROR_SUCCESS) {
        // The longest name is counted without its closing null; the data in bytes, a null perhaps left out.
        std::vector<wchar_t> name(longestName + 1);
        std::vector<wchar_t> data(longestData / sizeof(wchar_t) + 1);
        for (DWORD index = 0; index < values; ++index) {
            DWORD nameSize = static_cast<DWORD>(name.size());
            DWORD dataSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            DWORD type = 0;
            const LONG result = RegEnumValueW(key, index, name.data(), &nameSize, nullptr, &type,
                                              reinterpret_cast<BYTE *>(data.data()), &dataSize);
            // A value added since the sizes were read may not fit: it is left out, as a port that came
            // a moment later would be.
            if (result == ERROR_MORE_DATA)
                continue;
            if (result != ERROR_SUCCESS)
                break;
            if (type != REG_SZ)
                continue;
            const QString text =
                QString::fromWCharArray(data.data(), static_cast<int>(dataSize / sizeof(wchar_t)));
            names << text.left(text.indexOf(QChar(0)));
        }
    }
    RegCloseKey(key);
    return names;
}

QStringList serialPortNames(const QString &) {
    return registryPortNames(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

} // namespace programmateur
