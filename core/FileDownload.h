#pragma once
#include <cstdint>
#include <string>

#include "stream/BlockCopyableExtension.h"
#include "stream/CoreClass.h"

// The messages of a file download: the request names a file; the replies name it again and
// carry its start, one block of data, its end, or a refusal. This system only receives,
// carries and copies them.
namespace qz_core_ns {

inline constexpr uint32_t kFileDownloadDataCapacity = 2048;

namespace detail {
struct FileDownloadDataReplyBlockCopyableBase {
    uint32_t m_datasize;  // valid bytes of m_data, at most 2048
    char m_data[kFileDownloadDataCapacity];
};
static_assert(sizeof(FileDownloadDataReplyBlockCopyableBase) == 2052);
}  // namespace detail

// The request, start and end messages: an extension tail and the file's name.
class FileDownloadFileMessage : public qz_stream_ns::CoreClass,
                                public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<qz_stream_ns::EmptyBlock> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<qz_stream_ns::EmptyBlock>;

    FileDownloadFileMessage(const FileDownloadFileMessage& other) = default;
    FileDownloadFileMessage& operator=(const FileDownloadFileMessage& other);
    ~FileDownloadFileMessage() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    std::string m_fileToDownload;

protected:
    FileDownloadFileMessage() = default;
};

// Class code 519.
class FileDownloadRequest : public FileDownloadFileMessage {
public:
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// Class code 521.
class FileDownloadStartReply : public FileDownloadFileMessage {
public:
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// Class code 525.
class FileDownloadEndReply : public FileDownloadFileMessage {
public:
    qz_stream_ns::VerClsId GetVerClsId() const override;
};

// A refused download (class code 527): the error message travels before the file's name.
class FileDownloadRejectReply
    : public qz_stream_ns::CoreClass,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<qz_stream_ns::EmptyBlock> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<qz_stream_ns::EmptyBlock>;

    FileDownloadRejectReply() = default;
    FileDownloadRejectReply(const FileDownloadRejectReply& other) = default;
    FileDownloadRejectReply& operator=(const FileDownloadRejectReply& other);
    ~FileDownloadRejectReply() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    std::string m_fileToDownload;
    std::string m_errorMessage;
};

// One block of a file's data (class code 523). The named form carries the m_datasize valid
// bytes, the fast form the whole block. A size above 2048 is refused in both forms: writing
// throws StreamOverflow, reading StreamUnderflow (the record keeps the size it had).
class FileDownloadDataReply
    : public qz_stream_ns::CoreClass,
      public qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::FileDownloadDataReplyBlockCopyableBase> {
public:
    using Block = qz_stream_ns::BlockCopyableExtensionNoQZLinkDLL<detail::FileDownloadDataReplyBlockCopyableBase>;

    FileDownloadDataReply() = default;
    FileDownloadDataReply(const FileDownloadDataReply& other) = default;
    FileDownloadDataReply& operator=(const FileDownloadDataReply& other);
    ~FileDownloadDataReply() override;

    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override;
    qz_stream_ns::VerClsId GetVerClsId() const override;
    void FasterRead(qz_stream_ns::FasterStreamContext& ctx) override;
    void FasterWrite(qz_stream_ns::FasterStreamContext& ctx) override;

    detail::FileDownloadDataReplyBlockCopyableBase& Fields() { return Block::BlockData(); }
    const detail::FileDownloadDataReplyBlockCopyableBase& Fields() const { return Block::BlockData(); }

    std::string m_fileToDownload;
};

}  // namespace qz_core_ns
