/*
 * Describes a serial line's configuration as enumerations and ties each enumerator to the value
 * the line is set to and the text a person reads. SerialSettings holds one enumerator per line
 * setting; SerialPort inherits it and looks each one up in the matching table when it configures
 * an opened port. The tables are indexed by the enumerator itself, so an enumeration and its table
 * have to change together, and the assertion at the end stops the build when their order differs.
 */
#pragma once

#include <QLatin1String>
#include <QSerialPort>
#include <QString>

#include <array>
#include <cstddef>

namespace programmateur {

// The values of each line setting, in the order the setup dialog lists them.
enum class BaudRate {
    // Numbered from 0, so Baud9600 is 6 and finds the seventh row; a rate inserted here needs its
    // row at the same place in BaudRateChoices and a larger count there.
    Baud110,
    Baud300,
    Baud600,
    Baud1200,
    Baud2400,
    Baud4800,
    Baud9600,
    Baud14400,
    Baud19200,
    Baud38400,
    Baud56000,
    Baud57600,
    Baud115200,
    Baud128000,
    Baud230400,
    Baud256000,
    Baud460800,
    Baud921600
};
enum class DataBits { Data8, Data7, Data6, Data5 };
enum class Parity { NoParity, OddParity, EvenParity, MarkParity, SpaceParity };
// Not to be cast to Qt's type, which numbers one and a half stop bits 3 and two stop bits 2.
enum class StopBits { OneStop, OneAndHalfStop, TwoStop };
enum class FlowControl { NoFlowControl, SoftwareFlowControl, HardwareFlowControl };

// The port name and line settings of a serial port, with the values it starts with.
struct SerialSettings {
    QString device = QStringLiteral("COM4");
    BaudRate baudRate = BaudRate::Baud9600;
    DataBits dataBits = DataBits::Data8;
    Parity parity = Parity::NoParity;
    StopBits stopBits = StopBits::OneStop;
    FlowControl flowControl = FlowControl::NoFlowControl;

    // Compares the device name exactly: "COM4" and "com4" differ here, though
    // SerialPort::devicePath gives both the same path.
    bool operator==(const SerialSettings &) const = default;
};

// One value of a setting: what it sets on the line, and its label in the setup dialog.
template <typename Setting, typename Line> struct SettingChoice {
    Setting value;
    Line lineValue;
    const char *label;
};

// Every value of a setting, in the order of the enumeration, so that a value is also its choice's index.
template <typename Setting, typename Line, std::size_t count> struct SettingChoices {
    // The value has to be one of the enumerators, since the index is not checked against count.
    static constexpr std::size_t index(Setting value) { return static_cast<std::size_t>(value); }

    std::array<SettingChoice<Setting, Line>, count> choices;

    constexpr Line lineValue(Setting value) const { return choices[index(value)].lineValue; }
    QString label(Setting value) const { return QLatin1String(choices[index(value)].label); }

    // A table with too few rows fails as well: the entries left over are zeroed, and 0 does not
    // match an index above 0. An enumerator appended without raising count goes unnoticed.
    constexpr bool inEnumerationOrder() const {
        for (std::size_t i = 0; i < count; ++i)
            if (static_cast<std::size_t>(choices[i].value) != i)
                return false;
        return true;
    }
};

inline constexpr SettingChoices<BaudRate, qint32, 18> BaudRateChoices{{{
    {BaudRate::Baud110, 110, "110"},
    {BaudRate::Baud300, 300, "300"},
    {BaudRate::Baud600, 600, "600"},
    {BaudRate::Baud1200, 1200, "1200"},
    {BaudRate::Baud2400, 2400, "2400"},
    {BaudRate::Baud4800, 4800, "4800"},
    {BaudRate::Baud9600, 9600, "9600"},
    {BaudRate::Baud14400, 14400, "14400"},
    {BaudRate::Baud19200, 19200, "19200"},
    {BaudRate::Baud38400, 38400, "38400"},
    {BaudRate::Baud56000, 56000, "56000"},
    {BaudRate::Baud57600, 57600, "57600"},
    {BaudRate::Baud115200, 115200, "115200"},
    {BaudRate::Baud128000, 128000, "128000"},
    {BaudRate::Baud230400, 230400, "230400"},
    {BaudRate::Baud256000, 256000, "256000"},
    {BaudRate::Baud460800, 460800, "460800"},
    {BaudRate::Baud921600, 921600, "921600"},
}}};

// Qt's values equal the number of bits, and SerialPort calculates with them: 8 data bits without
// parity and with one stop bit make 1 + 8 + 0 + 1 = 10 bits, about 1.04 ms a character at 9600
// baud.
inline constexpr SettingChoices<DataBits, QSerialPort::DataBits, 4> DataBitsChoices{{{
    {DataBits::Data8, QSerialPort::Data8, "8"},
    {DataBits::Data7, QSerialPort::Data7, "7"},
    {DataBits::Data6, QSerialPort::Data6, "6"},
    {DataBits::Data5, QSerialPort::Data5, "5"},
}}};

inline constexpr SettingChoices<StopBits, QSerialPort::StopBits, 3> StopBitsChoices{{{
    {StopBits::OneStop, QSerialPort::OneStop, "1"},
    {StopBits::OneAndHalfStop, QSerialPort::OneAndHalfStop, "1.5"},
    {StopBits::TwoStop, QSerialPort::TwoStop, "2"},
}}};

inline constexpr SettingChoices<Parity, QSerialPort::Parity, 5> ParityChoices{{{
    {Parity::NoParity, QSerialPort::NoParity, "None"},
    {Parity::OddParity, QSerialPort::OddParity, "Odd"},
    {Parity::EvenParity, QSerialPort::EvenParity, "Even"},
    {Parity::MarkParity, QSerialPort::MarkParity, "Mark"},
    {Parity::SpaceParity, QSerialPort::SpaceParity, "Space"},
}}};

inline constexpr SettingChoices<FlowControl, QSerialPort::FlowControl, 3> FlowControlChoices{{{
    {FlowControl::NoFlowControl, QSerialPort::NoFlowControl, "None"},
    {FlowControl::SoftwareFlowControl, QSerialPort::SoftwareControl, "Software"},
    {FlowControl::HardwareFlowControl, QSerialPort::HardwareControl, "HardWare"},
}}};

// A value is looked up as the index of its choice.
static_assert(BaudRateChoices.inEnumerationOrder() && DataBitsChoices.inEnumerationOrder() &&
              StopBitsChoices.inEnumerationOrder() && ParityChoices.inEnumerationOrder() &&
              FlowControlChoices.inEnumerationOrder());

} // namespace programmateur
