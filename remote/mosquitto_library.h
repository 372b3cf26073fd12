#pragma once

#include <QString>

#include <mosquitto.h>

namespace programmateur {

// The functions of libmosquitto that the client calls.
#define PROGRAMMATEUR_MOSQUITTO_FUNCTIONS(F)                                                                 \
    F(mosquitto_connect_bind_v5)                                                                             \
    F(mosquitto_connect_v5_callback_set)                                                                     \
    F(mosquitto_destroy)                                                                                     \
    F(mosquitto_disconnect)                                                                                  \
    F(mosquitto_disconnect_v5_callback_set)                                                                  \
    F(mosquitto_int_option)                                                                                  \
    F(mosquitto_lib_init)                                                                                    \
    F(mosquitto_log_callback_set)                                                                            \
    F(mosquitto_loop_misc)                                                                                   \
    F(mosquitto_loop_read)                                                                                   \
    F(mosquitto_loop_write)                                                                                  \
    F(mosquitto_message_v5_callback_set)                                                                     \
    F(mosquitto_new)                                                                                         \
    F(mosquitto_property_add_int32)                                                                          \
    F(mosquitto_property_free_all)                                                                           \
    F(mosquitto_publish)                                                                                     \
    F(mosquitto_publish_v5_callback_set)                                                                     \
    F(mosquitto_reason_string)                                                                               \
    F(mosquitto_socket)                                                                                      \
    F(mosquitto_strerror)                                                                                    \
    F(mosquitto_subscribe_v5)                                                                                \
    F(mosquitto_subscribe_v5_callback_set)                                                                   \
    F(mosquitto_threaded_set)                                                                                \
    F(mosquitto_tls_set)                                                                                     \
    F(mosquitto_user_data_set)                                                                               \
    F(mosquitto_username_pw_set)                                                                             \
    F(mosquitto_want_write)                                                                                  \
    F(mosquitto_will_set)

// libmosquitto, loaded the first time the remote control needs it rather than with the program, so that
// a program started without --mqtt maps neither it nor the OpenSSL it brings. Each member is the library's
// function of that name.
struct MosquittoLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the name declared, which takes none
#define PROGRAMMATEUR_MOSQUITTO_MEMBER(name) decltype(&::name) name = nullptr;
    PROGRAMMATEUR_MOSQUITTO_FUNCTIONS(PROGRAMMATEUR_MOSQUITTO_MEMBER)
#undef PROGRAMMATEUR_MOSQUITTO_MEMBER
};

// Loads and initialises the library once, from any thread, and returns its functions; nullptr when it
// cannot be loaded, with the reason in error (a sentence without its full stop). It stays loaded until
// the program ends.
const MosquittoLibrary *mosquittoLibrary(QString *error = nullptr);

} // namespace programmateur
