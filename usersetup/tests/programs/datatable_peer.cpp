// The far side of the data-table tests: a process of its own on the stand-in daemon with a fast
// session and a data-table handler, which runs the steps it is given in order and writes what it
// did to its events file, one line each:
//   INBOX <subject>             its handler's inbox, once the session runs
//   DONE <step>                 a step was carried out
// Steps (--do=..., in order):
//   send:<subject>:<name>:<chars>            a message whose tables text has <chars> characters
//   parts:<subject>:<name>:<id>:<total>:<list>:<fill>
//                                            parts <list> (e.g. 1,3) of a <total>-part message
//                                            of id <id>, 100 characters a part, cell filled with
//                                            <fill>
//   flood:<subject>:<messages>:<each>:<total>  parts 1..<each> of <messages> messages of <total>
//                                            parts of 31000 characters, which never complete
//   raw:<subject>:<hex>                      the bytes as they are
//   code7:<subject>                          a record of class code 7
//   wait:<file>                              until the file exists
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/client/DOVmFiniHelper.h"
#include "messaging/client/QZMInit.h"
#include "stream/StreamContext.h"
#include "stream/tests/TestBytes.h"
#include "usersetup/DataTableHandler.h"
#include "usersetup/tests/RawPublish.h"
#include "usersetup/tests/TableTexts.h"

namespace {

using namespace qz_datatable_ns;
using qz_stream_ns::FastSender;
using qz_stream_ns::FastSessionThreadBase;

FILE* g_events = nullptr;

void Line(const std::string& text) {
    std::fprintf(g_events, "%s\n", text.c_str());
    std::fflush(g_events);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    return out;
}

// A record of class code 7 with one field.
class Code7 : public qz_stream_ns::Streamable {
public:
    qz_stream_ns::StreamContext& Stream(qz_stream_ns::StreamContext& ctx, int mode) override {
        Streamable::Stream(ctx, mode);
        if (mode == qz_stream_ns::kStreamWrite) ctx.WriteInt("value", 7);
        return ctx;
    }
    qz_stream_ns::VerClsId GetVerClsId() const override { return qz_stream_ns::VerClsId(7); }
};

class Owner : public DataTableCallback {
public:
    void OnDataTableMsg(DataTableMsg&) override {}
};

struct Peer {
    FastSessionThreadBase& session;
    DataTableHandler& handler;

    FastSender Sender(const std::string& subject) {
        FastSender sender;
        sender.CreateSender(session, subject.c_str());
        return sender;
    }

    void SendParts(const std::vector<std::string>& a) {
        const std::string& subject = a[1];
        DataTableMsg message;
        message.m_messageName = a[2];
        message.m_sendersMessageId = static_cast<uint32_t>(std::stoul(a[3]));
        message.m_userData = a[6];
        const int total = std::stoi(a[4]);
        const std::string text = usersetup_test::TablesText(static_cast<size_t>(total) * 100, a[6][0]);
        FastSender sender = Sender(subject);
        for (const std::string& n : Split(a[5], ',')) {
            StringPart part(message);
            part.m_totalParts = total;
            part.m_thisPart = std::stoi(n);
            part.m_string = text.substr(static_cast<size_t>(part.m_thisPart - 1) * 100, 100);
            sender.Send(part, handler.GetInboxSubject());
        }
    }

    void Flood(const std::vector<std::string>& a) {
        FastSender sender = Sender(a[1]);
        DataTableMsg message;
        message.m_messageName = "flood";
        StringPart part(message);
        part.m_totalParts = std::stoi(a[4]);
        part.m_string.assign(kPartCharacters, 'f');
        for (int m = 0; m < std::stoi(a[2]); ++m) {
            part.m_sendersMessageId = static_cast<uint32_t>(1000 + m);
            for (int k = 1; k <= std::stoi(a[3]); ++k) {
                part.m_thisPart = k;
                // A full pool refuses the part: it goes again once the receiver has caught up. The
                // pace keeps the receiver from becoming a slow consumer whose messages the daemon drops.
                for (int tries = 0; tries < 2000 && !sender.Send(part, handler.GetInboxSubject()); ++tries)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
    }

    void Raw(const std::vector<std::string>& a) {
        usersetup_test::PublishRaw(a[1], session.GetService(), qz_stream_test::Hex(a[2]), *handler.GetInboxSubject());
    }

    void Run(const std::string& step) {
        const std::vector<std::string> a = Split(step, ':');
        if (a[0] == "send") {
            DataTableMsg message;
            message.m_messageName = a[2];
            message.m_userData = "from " + std::to_string(::getpid());
            usersetup_test::FillToTextLength(message, std::stoul(a[3]));
            handler.Send(a[1], message);
        } else if (a[0] == "parts") {
            SendParts(a);
        } else if (a[0] == "flood") {
            Flood(a);
        } else if (a[0] == "raw") {
            Raw(a);
        } else if (a[0] == "code7") {
            Sender(a[1]).Send(Code7(), handler.GetInboxSubject());
        } else if (a[0] == "wait") {
            for (int i = 0; i < 4000 && !std::filesystem::exists(a[1]); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Line("DONE " + step);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    std::vector<std::string> steps;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (a.rfind("--", 0) != 0 || eq == std::string::npos) continue;
        if (a.substr(2, eq - 2) == "do") steps.push_back(a.substr(eq + 1));
        else args[a.substr(2, eq - 2)] = a.substr(eq + 1);
    }
    g_events = std::fopen(args["events"].c_str(), "a");
    if (g_events == nullptr) return 2;
    QZMInitSettings settings;
    settings.usRequestPort = static_cast<uint16_t>(std::atoi(args["port"].c_str()));
    qz_stream_ns::detail::DOVmFiniHelper facade;
    if (!facade.Init(&settings)) return 3;
    FastSessionThreadBase session("", "0");
    if (!session.StartSessionThread("PeerReader")) return 4;
    DataTableHandler handler;
    Owner owner;
    if (!handler.Initialize(session, &owner, qz_stream_ns::FastDataHandler::OnDataType::NonQueueable)) return 5;
    Line("INBOX " + std::string(handler.GetInboxSubject()->GetText()));
    Peer peer{session, handler};
    for (const std::string& step : steps) peer.Run(step);
    // Runs until the test ends the process group.
    for (;;) ::pause();
}
