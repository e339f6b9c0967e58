#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "stream/DoesNotSupportFaster.h"
#include "stream/Streamable.h"

// The records of a remote-call and attribute-message protocol. They are known to the class
// registry by name (class code 0), carry no attachment list and have no fast form; this
// system receives, carries and writes them again without interpreting them.
namespace qz_ruz_ns {

// Named text attributes.
class Message {
public:
    // Keys unique, in byte order. On the wire: the count, then each key and value as a
    // length and its bytes. Reading empties the list first; of two entries with the same
    // key the later value remains.
    std::map<std::string, std::string> _attrlist;

protected:
    ~Message() = default;
    void StreamAttributes(qz_stream_ns::StreamContext& ctx, int mode);
};

// A message made of named text attributes (name "_Sbl_RUZ_Message").
class _Sbl_RUZ_Message : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::Streamable>,
                         public Message {
public:
    ~_Sbl_RUZ_Message() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// The common part of a remote call and its result: the argument text and the sending
// instance.
class RPCMessage : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::Streamable> {
public:
    ~RPCMessage() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;

    std::string arg;
    std::string sndr_inst;
};

// A remote method call (name "RPCMethodCall").
class RPCMethodCall : public RPCMessage {
public:
    ~RPCMethodCall() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    uint32_t reqid = 0;
    std::string mid;
};

// The result of a remote call (name "RPCReturn").
class RPCReturn : public RPCMessage {
public:
    ~RPCReturn() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    uint32_t reqid = 0;
};

}  // namespace qz_ruz_ns

// A typed message with an identifier (name "_EAHelperMessage").
class _EAHelperMessage : public qz_stream_ns::DoesNotSupportFasterNoQZLinkDLL<qz_stream_ns::Streamable> {
public:
    // Values other than 2 are carried unchanged.
    enum hb_t : int32_t {};

    ~_EAHelperMessage() override;
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;

    hb_t type = hb_t{2};
    std::string uuid = "*INVALID*";
};
