#include "core/FileDownload.h"

#include <string>
#include <utility>

#include "core/BlockTail.h"
#include "core/PayloadCopy.h"
#include "stream/ClassRegistration.h"
#include "stream/StreamContext.h"

namespace qz_core_ns {

using qz_stream_ns::FasterStreamContext;
using qz_stream_ns::kStreamWrite;
using qz_stream_ns::StreamContext;

extern const bool g_fileDownloadRegistered;
const bool g_fileDownloadRegistered = [] {
    using qz_stream_ns::DOVFactory;
    using qz_stream_ns::RegisterRecordClass;
    RegisterRecordClass<DOVFactory<FileDownloadRequest>>(519, "FileDownloadRequest");
    RegisterRecordClass<DOVFactory<FileDownloadStartReply>>(521, "FileDownloadStartReply");
    RegisterRecordClass<DOVFactory<FileDownloadDataReply>>(523, "FileDownloadDataReply");
    RegisterRecordClass<DOVFactory<FileDownloadEndReply>>(525, "FileDownloadEndReply");
    RegisterRecordClass<DOVFactory<FileDownloadRejectReply>>(527, "FileDownloadRejectReply");
    InstallPayloadCopy(PayloadTable::Request, 519, &CopyRecordAs<FileDownloadRequest>);
    InstallPayloadCopy(PayloadTable::Reply, 521, &CopyRecordAs<FileDownloadStartReply>);
    InstallPayloadCopy(PayloadTable::Reply, 523, &CopyRecordAs<FileDownloadDataReply>);
    InstallPayloadCopy(PayloadTable::Reply, 525, &CopyRecordAs<FileDownloadEndReply>);
    InstallPayloadCopy(PayloadTable::Reply, 527, &CopyRecordAs<FileDownloadRejectReply>);
    return true;
}();

namespace {

void StreamText(StreamContext& ctx, int mode, const char* name, std::string& text) {
    if (mode == kStreamWrite) {
        ctx.WriteString(name, text);
    } else {
        ctx.ReadString(text);
    }
}

std::string SizeOutOfRange(uint32_t size) {
    return "FileDownloadDataReply m_datasize " + std::to_string(size) + " is more than its " +
           std::to_string(kFileDownloadDataCapacity) + " data bytes";
}

void CheckSizeForWrite(uint32_t size) {
    if (size > kFileDownloadDataCapacity) throw qz_stream_ns::StreamOverflow(SizeOutOfRange(size));
}

// A size just read, stored only when it fits.
void TakeSizeRead(uint32_t size, uint32_t& field) {
    if (size > kFileDownloadDataCapacity) throw qz_stream_ns::StreamUnderflow(SizeOutOfRange(size));
    field = size;
}

}  // namespace

// ---- the request, start and end messages ----

FileDownloadFileMessage& FileDownloadFileMessage::operator=(const FileDownloadFileMessage& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    m_fileToDownload = other.m_fileToDownload;
    return *this;
}

FileDownloadFileMessage::~FileDownloadFileMessage() = default;

StreamContext& FileDownloadFileMessage::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamText(ctx, mode, "m_fileToDownload", m_fileToDownload);
    return ctx;
}

void FileDownloadFileMessage::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, m_fileToDownload);
}

void FileDownloadFileMessage::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, m_fileToDownload);
}

QZ_DEFINE_VERCLSID(FileDownloadRequest, 519, "FileDownloadRequest")
QZ_DEFINE_VERCLSID(FileDownloadStartReply, 521, "FileDownloadStartReply")
QZ_DEFINE_VERCLSID(FileDownloadEndReply, 525, "FileDownloadEndReply")

// ---- FileDownloadRejectReply ----

FileDownloadRejectReply& FileDownloadRejectReply::operator=(const FileDownloadRejectReply& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<qz_stream_ns::EmptyBlock>(*this, other);
    m_fileToDownload = other.m_fileToDownload;
    m_errorMessage = other.m_errorMessage;
    return *this;
}

FileDownloadRejectReply::~FileDownloadRejectReply() = default;

QZ_DEFINE_VERCLSID(FileDownloadRejectReply, 527, "FileDownloadRejectReply")

StreamContext& FileDownloadRejectReply::Stream(StreamContext& ctx, int mode) {
    CoreClass::Stream(ctx, mode);
    StreamText(ctx, mode, "m_errorMessage", m_errorMessage);
    StreamText(ctx, mode, "m_fileToDownload", m_fileToDownload);
    return ctx;
}

void FileDownloadRejectReply::FasterWrite(FasterStreamContext& ctx) {
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, m_errorMessage);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, m_fileToDownload);
}

void FileDownloadRejectReply::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    Block::FasterReadBlock(ctx);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, m_errorMessage);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, m_fileToDownload);
}

// ---- FileDownloadDataReply ----

FileDownloadDataReply& FileDownloadDataReply::operator=(const FileDownloadDataReply& other) {
    if (this == &other) return *this;
    CoreClass::operator=(other);
    AssignBlockWithTail<detail::FileDownloadDataReplyBlockCopyableBase>(*this, other);
    m_fileToDownload = other.m_fileToDownload;
    return *this;
}

FileDownloadDataReply::~FileDownloadDataReply() = default;

QZ_DEFINE_VERCLSID(FileDownloadDataReply, 523, "FileDownloadDataReply")

StreamContext& FileDownloadDataReply::Stream(StreamContext& ctx, int mode) {
    auto& b = Fields();
    if (mode == kStreamWrite) {
        CheckSizeForWrite(b.m_datasize);
        CoreClass::Stream(ctx, mode);
        ctx.WriteString("m_fileToDownload", m_fileToDownload);
        ctx.WriteUInt("m_datasize", b.m_datasize);
        ctx.WriteCharBuffer("file", b.m_data, b.m_datasize);
        return ctx;
    }
    CoreClass::Stream(ctx, mode);
    ctx.ReadString(m_fileToDownload);
    uint32_t size = 0;
    ctx.ReadUInt(size);
    TakeSizeRead(size, b.m_datasize);
    ctx.ReadCharBuffer(b.m_data, b.m_datasize);
    return ctx;
}

void FileDownloadDataReply::FasterWrite(FasterStreamContext& ctx) {
    CheckSizeForWrite(Fields().m_datasize);
    CoreClass::FasterWrite(ctx);
    Block::FasterWriteBlock(ctx);
    qz_stream_ns::WriteString16ToFastBuffer(ctx, m_fileToDownload);
}

void FileDownloadDataReply::FasterRead(FasterStreamContext& ctx) {
    CoreClass::FasterRead(ctx);
    const uint32_t size = Fields().m_datasize;
    Block::FasterReadBlock(ctx);
    TakeSizeRead(std::exchange(Fields().m_datasize, size), Fields().m_datasize);
    qz_stream_ns::ReadString16FromFastBuffer(ctx, m_fileToDownload);
}

}  // namespace qz_core_ns
