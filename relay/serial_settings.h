#pragma once

#include <QLatin1String>
#include <QSerialPort>
#include <QString>

#include <array>
#include <cstddef>

namespace programmateur {

// NOLINTBEGIN(bugprone-reserved-identifier): the rates keep the names the settings are known by; their
// double underscores clash with no name of the compiler or of its library.
enum TBaudRate {
    br___110,
    br___300,
    br___600,
    br__1200,
    br__2400,
    br__4800,
    br__9600,
    // NOLINTEND(bugprone-reserved-identifier)
    br_14400,
    br_19200,
    br_38400,
    br_56000,
    br_57600,
    br115200,
    br128000,
    br230400,
    br256000,
    br460800,
    br921600
};
enum TDataBits { db8bits, db7bits, db6bits, db5bits };
enum TParity { pNone, pOdd, pEven, pMark, pSpace };
enum TStopBits { sbOne, sbOneAndHalf, sbTwo };
enum TFlowControl { fcNone, fcXonXoff, fcHardware };

// The port name and line settings of a serial port, with the values it starts with.
struct TSerialSettings {
    QString Device = QStringLiteral("COM4");
    TBaudRate BaudRate = br__9600;
    TDataBits DataBits = db8bits;
    TParity Parity = pNone;
    TStopBits StopBits = sbOne;
    TFlowControl FlowControl = fcNone;

    bool operator==(const TSerialSettings &) const = default;
};

// One value of a setting: what it sets on the line, and its label in the setup dialog.
template <typename Setting, typename Line> struct TSettingChoice {
    Setting Value;
    Line LineValue;
    const char *Label;
};

// Every value of a setting, in the order of the enumeration, so that a value is also its choice's index.
template <typename Setting, typename Line, std::size_t Count> struct TSettingChoices {
    std::array<TSettingChoice<Setting, Line>, Count> Choices;

    constexpr Line LineValue(Setting value) const { return Choices[value].LineValue; }
    QString Label(Setting value) const { return QLatin1String(Choices[value].Label); }

    constexpr bool InEnumerationOrder() const {
        for (std::size_t i = 0; i < Count; ++i)
            if (static_cast<std::size_t>(Choices[i].Value) != i)
                return false;
        return true;
    }
};

inline constexpr TSettingChoices<TBaudRate, qint32, 18> BaudRateChoices{{{
    {br___110, 110, "110"},
    {br___300, 300, "300"},
    {br___600, 600, "600"},
    {br__1200, 1200, "1200"},
    {br__2400, 2400, "2400"},
    {br__4800, 4800, "4800"},
    {br__9600, 9600, "9600"},
    {br_14400, 14400, "14400"},
    {br_19200, 19200, "19200"},
    {br_38400, 38400, "38400"},
    {br_56000, 56000, "56000"},
    {br_57600, 57600, "57600"},
    {br115200, 115200, "115200"},
    {br128000, 128000, "128000"},
    {br230400, 230400, "230400"},
    {br256000, 256000, "256000"},
    {br460800, 460800, "460800"},
    {br921600, 921600, "921600"},
}}};

inline constexpr TSettingChoices<TDataBits, QSerialPort::DataBits, 4> DataBitsChoices{{{
    {db8bits, QSerialPort::Data8, "8"},
    {db7bits, QSerialPort::Data7, "7"},
    {db6bits, QSerialPort::Data6, "6"},
    {db5bits, QSerialPort::Data5, "5"},
}}};

inline constexpr TSettingChoices<TStopBits, QSerialPort::StopBits, 3> StopBitsChoices{{{
    {sbOne, QSerialPort::OneStop, "1"},
    {sbOneAndHalf, QSerialPort::OneAndHalfStop, "1.5"},
    {sbTwo, QSerialPort::TwoStop, "2"},
}}};

inline constexpr TSettingChoices<TParity, QSerialPort::Parity, 5> ParityChoices{{{
    {pNone, QSerialPort::NoParity, "None"},
    {pOdd, QSerialPort::OddParity, "Odd"},
    {pEven, QSerialPort::EvenParity, "Even"},
    {pMark, QSerialPort::MarkParity, "Mark"},
    {pSpace, QSerialPort::SpaceParity, "Space"},
}}};

inline constexpr TSettingChoices<TFlowControl, QSerialPort::FlowControl, 3> FlowControlChoices{{{
    {fcNone, QSerialPort::NoFlowControl, "None"},
    {fcXonXoff, QSerialPort::SoftwareControl, "Software"},
    {fcHardware, QSerialPort::HardwareControl, "HardWare"},
}}};

// A value is looked up as the index of its choice.
static_assert(BaudRateChoices.InEnumerationOrder() && DataBitsChoices.InEnumerationOrder() &&
              StopBitsChoices.InEnumerationOrder() && ParityChoices.InEnumerationOrder() &&
              FlowControlChoices.InEnumerationOrder());

} // namespace programmateur
