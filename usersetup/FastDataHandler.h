#pragma once
// A data handler of a fast session: listens on one subject, or on the session's own inbox, and
// hands every message to its owner, queued as an action, decoded at once, or as raw bytes.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "coreutils/NullaryFunction.h"
#include "stream/FastStreamBuffer.h"
#include "stream/FasterStreamContext.h"
#include "stream/StreamContext.h"
#include "usersetup/FastHandlerBase.h"
#include "usersetup/FastSession.h"
#include "usersetup/FastStreamBufferPool.h"
#include "usersetup/fast_sender/FastSender.h"

namespace qz_stream_ns {

class FastDataHandler;

namespace detail {
class FastDataHandlerImplementation;
class QueueableFastDataHandlerImplementation;
class FastDataHandlerAction;
}  // namespace detail

// The owner's side of a data handler. The subject is the one the message came on; the reply
// sender is created on the message's reply address (never created when it had none).
class FastDataHandlerCallback : public qz_handler_ns::BlockingShutdownCallback<FastDataHandler> {
public:
    // A queueable handler received a message: the owner runs the action before it returns, or
    // moves it and runs and deletes the moved action later on a thread of its choice. Runs it.
    virtual void ExecuteAction(FastDataHandler& handler, detail::FastDataHandlerAction& action);
    // A record in the fast form; the reader is positioned after its class header.
    virtual void OnFastData(FastDataHandler& handler, uint16_t classCode, FasterStreamContext& reader,
                            const SharedSubject& subject, FastSessionThreadBase& session, FastSender& reply);
    // A record in the standard form; the reader is positioned after its class header.
    virtual void OnData(FastDataHandler& handler, uint16_t classCode, StreamContext& reader,
                        const SharedSubject& subject, FastSessionThreadBase& session, FastSender& reply);
    // OnFastData or OnData threw; the message is dropped.
    virtual void OnException(FastDataHandler& handler, uint16_t classCode, const SharedSubject& subject,
                             FastSessionThreadBase& session, FastSender& reply, const std::exception& error);
    // The bytes of a raw-data handler's message, or of a message that is no readable record
    // (read position 0).
    virtual void OnRawData(FastDataHandler& handler, FastStreamBuffer& message, const SharedSubject& subject,
                           FastSessionThreadBase& session, FastSender& reply);
};

class FastDataHandler
    : public FastHandlerBaseCreateImplAtInit<detail::FastDataHandlerImplementation, FastDataHandlerCallback> {
public:
    enum class OnDataType : int32_t {
        Queueable = 0,     // copied into a pooled buffer and handed to ExecuteAction
        NonQueueable = 1,  // decoded on the session's reader thread, the owner called at once
        RawData = 2,       // handed to OnRawData as it is
    };

    FastDataHandler();
    ~FastDataHandler() override;

    // Listens on the session's own inbox; true when the subscription started. Misuse throws
    // std::logic_error (a data type outside 0..2: "FastHandlerBaseCreateImplAtInit::Initialize
    // must be called with a non-null implementation").
    bool Initialize(FastSessionThreadBase& session, FastDataHandlerCallback* callback, OnDataType type);
    // Listens on the subject text on the session's service.
    bool Initialize(FastSessionThreadBase& session, FastDataHandlerCallback* callback, OnDataType type,
                    const char* subject);
    // Stops listening; the callback hears OnShutdownComplete once, and for a queueable handler
    // only after every action it handed out has been destroyed.
    void Shutdown(FastDataHandlerCallback* callback);
    // The subject of the subscription (an inbox with its completed address); empty when not
    // initialised or shut down.
    SharedSubject GetSubject() const;

private:
    bool InitializeOn(FastSessionThreadBase& session, FastDataHandlerCallback* callback, OnDataType type,
                      const char* subject);
};

namespace detail {

// Decodes one message and calls the owner: the fast form (class version bytes 8, 0 at offsets 6
// and 7) after unscrambling its body, else the standard form; a message whose class header
// cannot be read goes to OnRawData with the read position 0.
void ProcessMessage(FastDataHandlerImplementation& implementation, FastStreamBuffer& buffer,
                    const SharedSubject& subject, FastSessionThreadBase& session, FastSender& reply);

// Unscrambles the body of a fast-form message from the buffer's read position when its tag
// marks it scrambled, clearing the mark; false (nothing changed) otherwise.
bool UnscrambleFastBody(FastStreamBuffer& buffer);
// The sender's side: scrambles the body of the fast-form message the buffer holds and sets the
// mark.
void ScrambleFastBody(FastStreamBuffer& buffer);

// A message of a queueable handler, handed to the owner to be run.
class FastDataHandlerAction : public qz_coreutils_ns::MoveableNullaryFunction,
                              private boost::noncopyable,
                              private PooledFastStreamBufferHolder {
public:
    // The action counts as live for the implementation until it is destroyed or moved from.
    FastDataHandlerAction(std::unique_ptr<FastStreamBuffer> buffer, QueueableFastDataHandlerImplementation* link,
                          SharedSubject subject, const FastSessionThreadBase& session, const FastSender& reply);
    ~FastDataHandlerAction() override;

    // Decodes the message and calls the owner (nothing once moved from).
    void Run() override;
    // A new action on the heap with the buffer and the link; this one keeps neither.
    FastDataHandlerAction* Move() override;

private:
    QueueableFastDataHandlerImplementation* m_link;
    SharedSubject m_subject;
    FastSessionThreadBase m_session;
    FastSender m_reply;
};

}  // namespace detail

}  // namespace qz_stream_ns
