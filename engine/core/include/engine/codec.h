#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace engine {

// A method call as it travels over a channel.
struct MethodCall {
    QString method;
    QVariant arguments;
};

// The answer to a method call. NotImplemented is what a caller sees when no
// handler takes the method (or the channel has no handler at all).
struct MethodReply {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QVariant value;  // Success
    QString code;    // Error
    QString message; // Error
    QVariant details; // Error

    static MethodReply success(QVariant value = {});
    static MethodReply error(QString code, QString message = {}, QVariant details = {});
    static MethodReply notImplemented();
};

// The channels' standard codec: null, bool, 64-bit integers, doubles, texts,
// byte arrays, lists and maps with text keys, in a compact binary form.
// Decoding checks every length against the bytes at hand and bounds nesting,
// since messages can carry data that came from a peer.
namespace codec {

QByteArray encodeValue(const QVariant& value);
std::optional<QVariant> decodeValue(const QByteArray& bytes);

QByteArray encodeCall(const MethodCall& call);
std::optional<MethodCall> decodeCall(const QByteArray& bytes);

// An empty envelope stands for "not implemented".
QByteArray encodeReply(const MethodReply& reply);
std::optional<MethodReply> decodeReply(const QByteArray& bytes);

} // namespace codec
} // namespace engine
