#include "messaging/client/StreamingDataBufferWriter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "messaging/message/MessageHeaderWriter.h"
#include "messaging/smq/MMSharedPool.h"

namespace qzm::client {

using namespace qzm::message;

cStreamingDataBufferWriter::cStreamingDataBufferWriter(sIPCMessagePtr* message, int32_t mtu, uint32_t bufferWaitMs)
    : m_mtu(mtu), m_bufferWaitMs(bufferWaitMs) {
    if (message == nullptr || !message->IsValid()) {
        m_ended = true;
        return;
    }
    m_cursor.pool = message->Pool().get();
    m_cursor.message = message;
    m_cursor.slotIndex = message->Index();
    m_cursor.slotBuffer = message->Entry()->buffer;
    m_cursor.first = m_cursor.current = message->Buffer();
    m_room = m_cursor.pool->UsableBufferSize();
    const sOptionBlock* o = OptionBlockOf(m_cursor.first);
    m_cursor.start = m_cursor.position = m_cursor.highest = o->payloadOffset;
    m_cursor.end = EndOf(m_cursor.first);
    reinterpret_cast<qz_smq_ns::BufferHeader*>(m_cursor.first)->hasNext = 0;
}

cStreamingDataBufferWriter::~cStreamingDataBufferWriter() { End(); }

uint32_t cStreamingDataBufferWriter::EndOf(const uint8_t* buffer) const {
    // The MTU the daemon announces bounds a buffer's packet; the buffer's own size bounds the
    // bytes it can take, whatever the MTU.
    if (m_mtu <= 0) return 0;
    const uint64_t end = static_cast<uint64_t>(OptionBlockOf(buffer)->transportHeaderOffset) + static_cast<uint32_t>(m_mtu);
    return static_cast<uint32_t>(std::min<uint64_t>(end, m_room));
}

bool cStreamingDataBufferWriter::PrepareContinuation(uint8_t* buffer) {
    InitContinuationBuffer(buffer, m_room);
    return OptionBlockOf(buffer)->currentLength < EndOf(buffer);
}

void cStreamingDataBufferWriter::Commit() {
    const uint32_t reached = std::max(m_cursor.position, m_cursor.highest);
    if (reached <= m_cursor.start) return;
    const uint32_t added = reached - m_cursor.start;
    const sOptionBlock* o = OptionBlockOf(m_cursor.first);
    const uint32_t at = o->lengthWordOffset;
    if (o->subjectOffset != 0 && at != 0 && at <= m_room - kPayloadLengthSize) {
        // The header is written: its length word grows by what was added.
        uint8_t* word = OptionBytes(m_cursor.first) + at;
        uint32_t length;
        std::memcpy(&length, word, sizeof length);
        length = htonl(ntohl(length) + added);
        std::memcpy(word, &length, sizeof length);
    } else {
        DataMessageView view(m_cursor.first, m_room);
        MessageHeaderWriter header(m_cursor.first, m_room);
        if (header.Start()) header.WriteLength(view.PayloadLength() + added);
    }
    OptionBlockOf(m_cursor.current)->currentLength += added;
    m_cursor.start = reached;
}

bool cStreamingDataBufferWriter::NextBuffer() {
    Commit();
    auto* header = reinterpret_cast<qz_smq_ns::BufferHeader*>(m_cursor.current);
    uint8_t* next = nullptr;
    if (header->hasNext == 1) {
        next = m_cursor.pool->ResolvePoolItemIndex(header->nextBuffer);
        if (next == nullptr) return false;
    } else {
        sIPCMessagePtr fresh;
        if (!m_cursor.pool->AllocateSlot(&fresh, m_bufferWaitMs)) {
            m_outOfBuffers = true;
            return false;
        }
        if (!PrepareContinuation(fresh.Buffer())) return false;  // released with the handle
        next = fresh.Buffer();
        header->nextEntry = fresh.Index();
        header->nextBuffer = fresh.Entry()->buffer;
        header->hasNext = 1;
        fresh.Detach();  // the chain holds it now
    }
    m_cursor.current = next;
    m_cursor.start = m_cursor.position = m_cursor.highest = OptionBlockOf(next)->currentLength;
    m_cursor.end = EndOf(next);
    return m_cursor.position < m_cursor.end;
}

bool cStreamingDataBufferWriter::WriteAcross(const void* bytes, uint32_t n) {
    if (m_ended) return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        if (m_cursor.position >= m_cursor.end && !NextBuffer()) return false;
        const uint32_t take = std::min(n, m_cursor.end - m_cursor.position);
        std::memcpy(OptionBytes(m_cursor.current) + m_cursor.position, p, take);
        m_cursor.position += take;
        m_cursor.highest = std::max(m_cursor.highest, m_cursor.position);
        p += take;
        n -= take;
    }
    return true;
}

void cStreamingDataBufferWriter::End() {
    if (m_ended) return;
    m_ended = true;
    const sIPCMessagePtr* m = m_cursor.message;
    if (m->IsValid() && m->Index() == m_cursor.slotIndex && m->Entry()->buffer == m_cursor.slotBuffer) Commit();
    m_cursor.pool = nullptr;
}

}  // namespace qzm::client
