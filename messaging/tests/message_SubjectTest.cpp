#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "LogCapture.h"
#include "messaging/QZMException.h"
#include "messaging/message/Subject.h"

using qz_stream_ns::DOVmException;
using qz_stream_ns::DOVmSubject;
using qzm::message::cSubject;

TEST(Subject, KindsAndTextsFromText) {
    struct Case {
        const char* text;
        int32_t kind;
        uint8_t wildcard;
        const char* shown;
    } cases[] = {
        {"DODOD.PV.PW.X", cSubject::kText, 0, "DODOD.PV.PW.X"},
        {"DODOD.PW.>", cSubject::kText, 1, "DODOD.PW.>"},
        {"DODOD.*.PW", cSubject::kText, 1, "DODOD.*.PW"},
        {"_IB.0123", cSubject::kNamedInbox, 0, "_IB.0123"},
        {"_IB", cSubject::kText, 0, "_IB"},
        {"_IBX.1", cSubject::kText, 0, "_IBX.1"},
        {"_IX.abc", cSubject::kNamedInbox, 0, "_IX.abc"},
        {"_INBOX", cSubject::kText, 0, "_INBOX"},  // no dot: a plain text
        {"_INBOX.1.2.3", cSubject::kAddressInbox, 0, "_INBOX.1.2.3"},
        {"_INBOX.7F000001.1.2", cSubject::kAddressInbox, 0, "_INBOX.7F000001.1.2"},
        {"_INBOX.a.B.c", cSubject::kAddressInbox, 0, "_INBOX.A.B.c"},
        {"_INBOX.", cSubject::kAddressInbox, 0, "_INBOX.0.0.0"},
        {"_INBOX.zz", cSubject::kAddressInbox, 0, "_INBOX.0.0.0"},
        {"_INBOX.-1.0.0", cSubject::kAddressInbox, 0, "_INBOX.FFFFFFFF.0.0"},
        {"", cSubject::kText, 0, ""},
    };
    for (const auto& tc : cases) {
        cSubject s(tc.text, 7, 1);
        EXPECT_EQ(s.GetKind(), tc.kind) << tc.text;
        EXPECT_EQ(s.IsWildcard(), tc.wildcard != 0) << tc.text;
        EXPECT_STREQ(s.GetText(), tc.shown) << tc.text;
        EXPECT_EQ(s.GetServiceNumber(), 7) << tc.text;
        EXPECT_EQ(s.GetOptionByte(), 1) << tc.text;
    }
}

TEST(Subject, AddressInboxWordsAreInNetworkOrder) {
    cSubject s("_INBOX.7F000001.1.2", 0, 1);
    ASSERT_EQ(s.GetKind(), cSubject::kAddressInbox);
    EXPECT_EQ(s.GetAddress(), htonl(0x7F000001));
    EXPECT_EQ(s.GetPortWord(), htonl(0x00010002));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&s);
    const uint8_t address[4] = {0x7F, 0x00, 0x00, 0x01};
    const uint8_t port[4] = {0x00, 0x01, 0x00, 0x02};
    EXPECT_EQ(std::memcmp(raw + 128, address, 4), 0);
    EXPECT_EQ(std::memcmp(raw + 132, port, 4), 0);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(raw + 172), 1);

    cSubject t(nullptr, 0, 1);
    t.SetAddressInbox(htonl(0x0A000001), htonl(0x00010002));
    EXPECT_STREQ(t.GetText(), "_INBOX.A000001.1.2");
}

TEST(Subject, LengthLimit) {
    const std::string ok(127, 'a');
    cSubject s(ok.c_str(), 0, 1);
    EXPECT_EQ(std::string(s.GetText()), ok);
    for (size_t n : {128u, 129u, 400u}) {
        const std::string tooLong(n, 'b');
        EXPECT_THROW(cSubject(tooLong.c_str(), 0, 1), QZMException) << n;
        cSubject t("x", 0, 1);
        EXPECT_THROW(t.SetNamedText(tooLong.c_str(), 0), QZMException) << n;
        EXPECT_STREQ(t.GetText(), "x");  // unchanged after the refusal
    }
    try {
        cSubject(std::string(200, 'c').c_str(), 0, 1);
    } catch (const QZMException& e) {
        EXPECT_NE(e.what().find("longer than 127 characters"), std::string::npos) << e.what();
    }
}

TEST(Subject, ReceivedTextIsReadWithABound) {
    // Text bytes as they might arrive without their NUL: never read past the 128-byte field.
    auto raw = std::make_unique<char[]>(128);
    std::memset(raw.get(), 'a', 128);
    cSubject target("before", 0, 1);
    EXPECT_THROW(target.SetNamedText(raw.get(), 0), QZMException);
    EXPECT_THROW(cSubject(raw.get(), 0, 1), QZMException);
    raw[127] = '\0';
    target.SetNamedText(raw.get(), 0);
    EXPECT_EQ(std::strlen(target.GetText()), 127u);
}

TEST(Subject, EmptinessAndInvalidKind) {
    EXPECT_TRUE(cSubject(nullptr, 0, 1).IsEmpty());
    EXPECT_STREQ(cSubject(nullptr, 0, 1).GetText(), "INVALID");
    EXPECT_TRUE(cSubject("", 0, 1).IsEmpty());
    EXPECT_FALSE(cSubject("a", 0, 1).IsEmpty());
    EXPECT_TRUE(cSubject("_INBOX.1.0.0", 0, 1).IsEmpty());  // port word 0
    EXPECT_FALSE(cSubject("_INBOX.1.0.1", 0, 1).IsEmpty());
}

TEST(Subject, EmptySubject) {
    const cSubject& empty = qzm::message::GetEmptySubject();
    EXPECT_EQ(&empty, &qzm::message::GetEmptySubject());
    EXPECT_EQ(empty.GetKind(), cSubject::kNone);
    EXPECT_EQ(empty.GetServiceNumber(), 0);
    EXPECT_EQ(empty.GetOptionByte(), 1);
    EXPECT_FALSE(empty.IsWildcard());
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(Subject, AssignCopiesByKind) {
    cSubject source("_INBOX.1.2.3", 44, 0);
    cSubject target("old.text", 1, 1);
    target.Assign(source);
    EXPECT_EQ(target.GetKind(), cSubject::kAddressInbox);
    EXPECT_EQ(target.GetServiceNumber(), 44);
    EXPECT_EQ(target.GetOptionByte(), 0);
    EXPECT_STREQ(target.GetText(), "_INBOX.1.2.3");
    cSubject text("A.B.>", 5, 1);
    target.Assign(text);
    EXPECT_STREQ(target.GetText(), "A.B.>");
    EXPECT_TRUE(target.IsWildcard());
}

TEST(Subject, AsStringOfNamedInboxes) {
    // "_IX." + 8 raw bytes (a 32-bit and two 16-bit numbers, most significant byte first) + "."
    char text[32] = "_IX.";
    const uint8_t raw[8] = {0x12, 0x34, 0x56, 0x78, 0x0a, 0xbc, 0x01, 0x02};
    std::memcpy(text + 4, raw, 8);
    std::strcpy(text + 12, ".suffix");
    cSubject s(text, 0, 1);
    ASSERT_EQ(s.GetKind(), cSubject::kNamedInbox);
    char out[64];
    EXPECT_STREQ(s.AsString(out, sizeof out), "_IX.12345678.abc.102.suffix");

    cSubject plain("_IX.no.dot.at.twelve", 0, 1);
    EXPECT_STREQ(plain.AsString(out, sizeof out), "_IX.no.dot.at.twelve");
}

TEST(Subject, AsStringTruncatesWithAWarning) {
    LogCapture capture;
    cSubject s("A.LONG.SUBJECT.TEXT", 0, 1);
    char out[8];
    EXPECT_STREQ(s.AsString(out, sizeof out), "A.LONG.");
    const auto lines = capture.Take();
    ASSERT_EQ(LogCapture::Count(lines, 10118650), 0u);  // goes to the application logger itself
}

TEST(Subject, UniqueInboxes) {
    cSubject a(nullptr, 0, 1);
    cSubject b(nullptr, 0, 1);
    a.MakeUniqueInbox();
    b.MakeUniqueInbox();
    EXPECT_EQ(a.GetKind(), cSubject::kNamedInbox);
    const std::string ta = a.GetText();
    const std::string tb = b.GetText();
    EXPECT_NE(ta, tb);
    ASSERT_GE(ta.size(), 37u);
    EXPECT_EQ(ta.substr(0, 4), "_IB.");
    EXPECT_EQ(ta[36], '.');
    for (size_t i = 4; i < 36; ++i) EXPECT_TRUE(std::isxdigit(ta[i]) && !std::isupper(ta[i])) << ta;
    EXPECT_FALSE(a.IsWildcard());
}

TEST(DOVmSubjectTest, ConstructorFailures) {
    try {
        DOVmSubject s(static_cast<const char*>(nullptr), 1);
        FAIL();
    } catch (const QZMException& e) {
        EXPECT_EQ(e.what(), "NULL ptr passed to DOVmSubject constructor");
    }
    try {
        DOVmSubject s(std::string(), 1);
        FAIL();
    } catch (const DOVmException& e) {
        EXPECT_EQ(e.what(), "empty string passed to DOVmSubject constructor");
    }
}

TEST(DOVmSubjectTest, CopyOfBorrowedSubjectOutlivesTheLender) {
    DOVmSubject copy;
    {
        auto lender = std::make_unique<cSubject>("LENDER.SUBJECT", 3, 1);
        DOVmSubject borrowed = DOVmSubject::Borrow(lender.get());
        EXPECT_TRUE(borrowed.IsBorrowed());
        copy = borrowed;
        EXPECT_NE(copy.Get(), lender.get());
        DOVmSubject moved(std::move(borrowed));
        EXPECT_NE(moved.Get(), lender.get());
        EXPECT_EQ(borrowed.Get(), nullptr);
    }
    EXPECT_EQ(copy.GetText(), "LENDER.SUBJECT");
    EXPECT_EQ(copy.Get()->GetServiceNumber(), 3);

    DOVmSubject shared("A.B", 2);
    DOVmSubject other(shared);
    EXPECT_EQ(other.Get(), shared.Get());
    DOVmSubject moved(std::move(other));
    EXPECT_EQ(other.Get(), nullptr);
    EXPECT_EQ(moved.ToString(), "A.B");
    EXPECT_EQ(DOVmSubject().GetText(), "");
    EXPECT_EQ(DOVmSubject("_INBOX.A.1.2", 0).GetText(), "_INBOX.A.1.2");
}
