#include "stream/tests/TestRecords.h"

#include "stream/ClassRegistration.h"
#include "stream/StreamTunnelledObject.h"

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
        ctx.WriteQZDate("date", date);
        ctx.WriteQZTime("time", time);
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
        ctx.ReadQZDate(date);
        ctx.ReadQZTime(time);
        ctx.ReadRecord(nested);
    }
    return ctx;
}

QZ_DEFINE_VERCLSID(BlindCarrier, 5, "BlindCarrier")
QZ_DEFINE_VERCLSID(ContainerZoo, kContainerZooCode, "ContainerZoo")
QZ_DEFINE_VERCLSID(FastRecord, kFastRecordCode, "FastRecord")

StreamContext& BlindCarrier::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    qz_stream_ns::StreamTunnelledObject(ctx, mode, "payload", payload, true);
    return ctx;
}

ContainerZoo::ContainerZoo() : stored(new Tick()) {
    ++g_liveRecords;
    ticks.resize(2);
    ticks[1].price = 5;
    byInt[7].price = 70;
    byName["n"].ticks = 3;
    table[19].price = 19;
    bytes[0] = 'x';
}

ContainerZoo::~ContainerZoo() {
    --g_liveRecords;
    delete pouch;
}

StreamContext& ContainerZoo::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    if (mode == kStreamWrite) {
        ctx.WriteStringVector("strings", strings);
        ctx.WriteIntVector("ints", ints);
        ctx.WriteStringTable("rows", rows);
        ctx.WriteEnumVector("enums", enums);
        ctx.WriteRecordVector("ticks", ticks);
        ctx.WriteUIntSet("codes", codes);
        ctx.WriteIntMap("byInt", byInt);
        ctx.WriteStringMap("byName", byName);
        ctx.WriteRecordArray("table", table, 20);
        ctx.WriteStreamable("pointer", pointer);
        ctx.WriteStreamable("stored", stored);
        ctx.WriteStreamable("bytes", bytes);
        ctx.WriteStreamable("tickArray", tickArray);
    } else {
        ctx.ReadStringVector(strings);
        ctx.ReadIntVector(ints);
        ctx.ReadStringTable(rows);
        ctx.ReadEnumVector(enums);
        ctx.ReadRecordVector(ticks);
        ctx.ReadUIntSet(codes);
        ctx.ReadIntMap(byInt);
        ctx.ReadStringMap(byName);
        tableCount = ctx.ReadRecordArray(table, 20);
        ctx.ReadStreamable(pointer);
        ctx.ReadStreamable(stored);
        ctx.ReadStreamable(bytes);
        ctx.ReadStreamable(tickArray);
    }
    qz_stream_ns::StreamTunnelledObject(ctx, mode, "pouch", pouch, true);
    return ctx;
}

void FastRecord::FasterWrite(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    block.FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, name);
}

void FastRecord::FasterRead(qz_stream_ns::FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    block.FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, name);
}

}  // namespace qz_stream_test

QZ_REGISTER_RECORD_CLASS(Tick, 225, "Tick", qz_stream_ns::DOVFactory<qz_stream_test::Tick>)
QZ_REGISTER_RECORD_CLASS(Header, 7, "Header", qz_stream_ns::DOVFactory<qz_stream_test::Header>)
QZ_REGISTER_RECORD_CLASS(RPCReturn, 0, "RPCReturn", qz_stream_ns::DOVFactory<qz_stream_test::RPCReturn>)
QZ_REGISTER_RECORD_CLASS(FieldZoo, qz_stream_test::kFieldZooCode, "FieldZoo",
                         qz_stream_ns::DOVFactory<qz_stream_test::FieldZoo>)
QZ_REGISTER_RECORD_CLASS(BlindCarrier, 5, "BlindCarrier", qz_stream_ns::DOVFactory<qz_stream_test::BlindCarrier>)
QZ_REGISTER_RECORD_CLASS(ContainerZoo, qz_stream_test::kContainerZooCode, "ContainerZoo",
                         qz_stream_ns::DOVFactory<qz_stream_test::ContainerZoo>)
QZ_REGISTER_RECORD_CLASS(FastRecord, qz_stream_test::kFastRecordCode, "FastRecord",
                         qz_stream_ns::DOVFactory<qz_stream_test::FastRecord>)
