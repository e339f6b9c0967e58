#include "stream/tests/TestRecords.h"

#include "stream/ClassRegistration.h"

namespace qz_stream_test {

std::atomic<int> g_liveRecords{0};

using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

QZ_DEFINE_VERCLSID(Tick, 225, "Tick")
QZ_DEFINE_VERCLSID(Header, 7, "Header")
QZ_DEFINE_VERCLSID(RPCReturn, 0, "RPCReturn")
QZ_DEFINE_VERCLSID(FieldZoo, kFieldZooCode, "FieldZoo")

StreamContext& Tick::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteInt("price", price);
        ctx.WriteInt("ticks", ticks);
    } else {
        ctx.ReadInt(price);
        ctx.ReadInt(ticks);
    }
    return ctx;
}

StreamContext& Header::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteIntCompressed("transaction", transaction);
        ctx.WriteUIntCompressed("number", number);
        ctx.WriteString("text", text);
    } else {
        ctx.ReadIntCompressed(transaction);
        ctx.ReadUIntCompressed(number);
        ctx.ReadString(text);
    }
    return ctx;
}

StreamContext& RPCReturn::Stream(StreamContext& ctx, int mode) {
    Streamable::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteInt("result", result);
    } else {
        ctx.ReadInt(result);
    }
    return ctx;
}

StreamContext& FieldZoo::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteBool("b", b);
        ctx.WriteShort("s", s);
        ctx.WriteUShort("us", us);
        ctx.WriteInt("i", i);
        ctx.WriteUInt("ui", ui);
        ctx.WriteInt64("i64", i64);
        ctx.WriteUInt64("u64", u64);
        ctx.WriteIntCompressed("ic", ic);
        ctx.WriteUIntCompressed("uc", uc);
        ctx.WriteInt64Compressed("i64c", i64c);
        ctx.WriteUInt64Compressed("u64c", u64c);
        ctx.WriteCharCompressed("cc", cc);
        ctx.WriteCharAsInt("ci", ci);
        ctx.WriteShortAsInt("sAsInt", sAsInt);
        ctx.WriteEnum("e", e);
        ctx.WriteIntAsInt64Compressed("iAs64", iAs64);
        ctx.WriteString("str", str);
        ctx.WriteCharArray("arr", arr);
        ctx.WriteInAddr("addr", addr);
        ctx.WriteCoreClass("nested", nested);
    } else {
        ctx.ReadBool(b);
        ctx.ReadShort(s);
        ctx.ReadUShort(us);
        ctx.ReadInt(i);
        ctx.ReadUInt(ui);
        ctx.ReadInt64(i64);
        ctx.ReadUInt64(u64);
        ctx.ReadIntCompressed(ic);
        ctx.ReadUIntCompressed(uc);
        ctx.ReadInt64Compressed(i64c);
        ctx.ReadUInt64Compressed(u64c);
        ctx.ReadCharCompressed(cc);
        ctx.ReadInt32IntoChar(ci);
        ctx.ReadShortFromInt(sAsInt);
        ctx.ReadEnum(e);
        ctx.ReadInt64CompressedIntoInt(iAs64);
        ctx.ReadString(str);
        ctx.ReadCharArray(arr);
        ctx.ReadInAddr(addr);
        ctx.ReadRecord(nested);
    }
    return ctx;
}

}  // namespace qz_stream_test

QZ_REGISTER_RECORD_CLASS(Tick, 225, "Tick", qz_stream_ns::DOVFactory<qz_stream_test::Tick>)
QZ_REGISTER_RECORD_CLASS(Header, 7, "Header", qz_stream_ns::DOVFactory<qz_stream_test::Header>)
QZ_REGISTER_RECORD_CLASS(RPCReturn, 0, "RPCReturn", qz_stream_ns::DOVFactory<qz_stream_test::RPCReturn>)
QZ_REGISTER_RECORD_CLASS(FieldZoo, qz_stream_test::kFieldZooCode, "FieldZoo",
                         qz_stream_ns::DOVFactory<qz_stream_test::FieldZoo>)
