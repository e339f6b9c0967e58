#pragma once
// The transport of data-table messages: sends a message as a run of StringParts and rebuilds the
// messages it receives on a fast session's inbox and on "DODOD.UZ70.NOTIFICATION".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "usersetup/DataTableMsg.h"
#include "usersetup/FastDataHandler.h"
#include "usersetup/FastHandlerBase.h"
#include "usersetup/FastSession.h"

namespace qz_datatable_ns {

class DataTableHandler;

namespace detail {
class DataTableHandlerImplementation;
}

inline constexpr const char* kNotificationSubject = "DODOD.UZ70.NOTIFICATION";
// The characters of the tables text one StringPart carries, and the pause after each full part.
inline constexpr size_t kPartCharacters = 31000;
inline constexpr int32_t kPartPauseMs = 10;
inline constexpr int32_t kDataTableVersion = 4;

class DataTableCallback : public qz_handler_ns::BlockingShutdownCallback<DataTableHandler> {
public:
    // A queueable data handler received a message: run the action now, or move it and run and
    // delete the moved action later. Runs it.
    virtual void ExecuteAction(DataTableHandler& handler, qz_stream_ns::detail::FastDataHandlerAction& action);
    // One received message, whole or reassembled.
    virtual void OnDataTableMsg(DataTableMsg& message) = 0;
};

class DataTableHandler {
public:
    // The bounds of the messages being reassembled: a peer cannot make them grow without end.
    struct Options {
        // A message of more parts, or whose text grows past this many characters, is dropped.
        int32_t maxParts = 136;
        size_t maxCharacters = 4u << 20;
        // A first part that finds this many messages pending is dropped.
        size_t maxPendingMessages = 16;
        // A message unfinished this long after its first part is dropped (at the next part that
        // arrives).
        int64_t pendingTimeoutMs = 30000;
        // Milliseconds of a steady clock; the pause after each full part sent.
        std::function<int64_t()> clock;
        std::function<void(int32_t)> pause;
    };

    DataTableHandler();
    explicit DataTableHandler(const Options& options);
    ~DataTableHandler();
    DataTableHandler(const DataTableHandler&) = delete;
    DataTableHandler& operator=(const DataTableHandler&) = delete;

    // Listens on the session's inbox and on "DODOD.UZ70.NOTIFICATION" with the data type; true
    // only when both subscriptions started.
    bool Initialize(qz_stream_ns::FastSessionThreadBase& session, DataTableCallback* callback,
                    qz_stream_ns::FastDataHandler::OnDataType type);
    // Stops both; the callback hears OnShutdownComplete once both have shut down.
    void Shutdown(DataTableCallback* callback);
    // Gives the message the version table ("DATATABLE_VERSION" = 4) and sends its tables text in
    // parts of 31000 characters to the subject, the session's inbox as reply address; true.
    // Throws DatatableException "DataTableMsg.m_sMessageName is blank" for a message without name.
    bool Send(const std::string& subject, DataTableMsg& message);

    // The subject replies to this handler's messages come on (empty before Initialize).
    qz_stream_ns::SharedSubject GetInboxSubject() const;

private:
    std::unique_ptr<detail::DataTableHandlerImplementation> m_implementation;
};

}  // namespace qz_datatable_ns
