// Connects to an MQTT broker on 127.0.0.1 as the remote control does, prints "connected" once the broker
// has accepted it, and waits to be killed: for the test of the last will.

#include "remote/mqtt_client.h"
#include "remote/remote_messages.h"

#include <QCoreApplication>

#include <cstdio>

using namespace programmateur;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    MqttSettings settings;
    settings.broker = {QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(std::atoi(argv[1])), false};
    settings.id = QString::fromLocal8Bit(argv[2]);
    MqttClient client(settings, remoteTopic(settings.id, "availability"));
    QObject::connect(&client, &MqttClient::connected, &client, [] {
        std::printf("connected\n");
        std::fflush(stdout);
    });
    client.start();
    return app.exec();
}
