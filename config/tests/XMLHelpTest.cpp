#include <gtest/gtest.h>

#include <sstream>

#include "ConfigTestSupport.h"
#include "config/xmlhelp/XMLHelp.h"
#include "config/xmlhelp/XercesCImpl.h"

using qz_xmlhelp_ns::ElementTree;
using qz_xmlhelp_ns::XMLHelp;

namespace {

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const XMLHelp::Ex& e) {
        return e.what();
    }
    return "(no exception)";
}

ElementTree ParseText(const std::string& text, int scheme = qz_xmlhelp_ns::kValidateAlways) {
    std::istringstream in(text);
    auto xml = XMLHelp::Create("xerces-c");
    xml->AttachStream(in);
    return xml->GetRoot(scheme);
}

}  // namespace

TEST(XMLHelp, NeedsALocatedDocument) {
    auto xml = XMLHelp::Create("xerces-c");
    EXPECT_EQ(ErrorOf([&] { xml->GetRoot(1); }), "document file wasn't located");
    EXPECT_EQ(ErrorOf([] { XMLHelp h(nullptr); }), "null ptr for XMLHelpImpl");
    EXPECT_EQ(ErrorOf([&] { xml->LocateDocument("/nonexistent/a.xml"); }), "cannot open file /nonexistent/a.xml");
}

TEST(XMLHelp, ReadsFilesIntoTrees) {
    config_test::ConfigFolder folder;
    config_test::WriteFile(folder.dir / "a.xml",
                           "<root a=\"1\">lead<child>x &amp; y</child><!-- c --><child><inner/></child>tail</root>");
    auto xml = XMLHelp::Create("xerces-c");
    xml->LocateDocument((folder.dir / "a.xml").string());
    ElementTree root = xml->GetRoot(1);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Value().name, "root");
    EXPECT_EQ(root->Value().text, "lead");
    EXPECT_EQ(root->Value().GetAttribute("a"), "1");
    EXPECT_EQ(root->Value().GetAttribute("b"), "");
    ASSERT_EQ(root->Children().size(), 2u);
    EXPECT_EQ(root->Children()[0]->Value().text, "x & y");
    EXPECT_EQ(root->Children()[1]->Value().text, "");  // content begins with an element
    EXPECT_FALSE(root->Children()[1]->Value().attributes);

    ElementTree inner = xml->FindElement("inner", 1);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->Value().name, "inner");
    EXPECT_FALSE(xml->FindElement("nothing", 1));
}

TEST(XMLHelp, SyntaxErrorNamesItsLine) {
    std::string error = ErrorOf([] { ParseText("<a>\n<b>\n</c>\n</a>\n"); });
    EXPECT_EQ(error.rfind("XML Fatal Error at file \"\", line 3, column ", 0), 0u) << error;
    EXPECT_NE(error.find("\n   Message: "), std::string::npos) << error;
}

TEST(XMLHelp, MalformedInputsAreErrorsNotCrashes) {
    const char* inputs[] = {"", "<", "<a", "<a></b>", "<a>&undefined;</a>", "text only", "<a><a><a>",
                            "\xff\xfe<\x00", "<?xml version=\"9\"?><a/>", "<a x=\"1\" x=\"2\"/>"};
    for (const char* input : inputs) {
        std::string error = ErrorOf([&] { ParseText(input); });
        EXPECT_EQ(error.rfind("XML ", 0), 0u) << input << " -> " << error;
    }
}

TEST(XMLHelp, RefusesExternalEntitiesAndDtds) {
    config_test::ConfigFolder folder;
    config_test::WriteFile(folder.dir / "secret.txt", "secret");
    config_test::WriteFile(folder.dir / "g.dtd", "<!ELEMENT a (#PCDATA)>");
    const std::string secret = (folder.dir / "secret.txt").string();
    const std::string inputs[] = {
        "<!DOCTYPE a [<!ENTITY s SYSTEM \"file://" + secret + "\">]><a>&s;</a>",
        "<!DOCTYPE a [<!ENTITY s SYSTEM \"" + secret + "\">]><a>&s;</a>",
        "<!DOCTYPE a SYSTEM \"" + (folder.dir / "g.dtd").string() + "\"><a>x</a>",
        "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/g.dtd\"><a>x</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><a>x</a>",
    };
    for (const std::string& input : inputs) {
        std::string text = "(parsed)";
        std::string error = ErrorOf([&] {
            ElementTree t = ParseText(input);
            if (t) text = t->Value().text;
        });
        EXPECT_EQ(error.rfind("XML ", 0), 0u) << input << " -> " << error;
        EXPECT_EQ(text.find("secret"), std::string::npos) << input;
    }
}

TEST(XMLHelp, BoundsEntityExpansion) {
    std::string bomb = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxx\">";
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) bomb += "&e" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><a>&e9;</a>";
    std::string error = ErrorOf([&] { ParseText(bomb); });
    EXPECT_EQ(error.rfind("XML ", 0), 0u) << error;
}

TEST(XMLHelp, DocumentWithoutGrammarLoadsAndInternalGrammarValidates) {
    ElementTree t = ParseText("<a>no grammar</a>", qz_xmlhelp_ns::kValidateAlways);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Value().text, "no grammar");
    EXPECT_TRUE(ParseText("<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>ok</a>"));
    std::string error = ErrorOf([] { ParseText("<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><b/></a>"); });
    EXPECT_EQ(error.rfind("XML Error", 0), 0u) << error;
    EXPECT_TRUE(ParseText("<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><b/></a>", qz_xmlhelp_ns::kValidateNever));
}

TEST(XMLHelp, DeepNestingIsAnError) {
    std::string deep;
    for (int i = 0; i < 2000; ++i) deep += "<a>";
    for (int i = 0; i < 2000; ++i) deep += "</a>";
    std::string error = ErrorOf([&] { ParseText(deep); });
    EXPECT_EQ(error.rfind("XML Error", 0), 0u) << error;
}

TEST(XMLHelp, NestingIsCountedWithoutParsing) {
    struct Case {
        const char* text;
        size_t depth;
    } cases[] = {
        {"<a><b/><c><d></d></c></a>", 3},
        {"<a x='>' y=\"/>\"><b></b></a>", 2},
        {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)> <!ENTITY e '<b><b>'>]><a/>", 1},
        {"<?xml version='1.0'?><!-- <a><a> --><a><![CDATA[<b><b><b>]]></a>", 1},
        {"<a><a><a>", 3},
        {"<a", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(qz_xmlhelp_ns::XercesCImpl::NestingDepth(c.text, 100), c.depth) << c.text;
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_EQ(qz_xmlhelp_ns::XercesCImpl::NestingDepth(deep, 1001), 1002u);
}

TEST(XMLHelp, DocumentsAboveTheSizeBoundAreRefused) {
    const size_t saved = qz_xmlhelp_ns::XercesCImpl::MaxDocumentBytes();
    qz_xmlhelp_ns::XercesCImpl::SetMaxDocumentBytes(64);
    EXPECT_TRUE(ParseText("<a>" + std::string(50, 'x') + "</a>"));
    const std::string error = ErrorOf([] { ParseText("<a>" + std::string(60, 'x') + "</a>"); });
    EXPECT_EQ(error, "XML Error: document (stream) is larger than the bound of 64 bytes");
    qz_xmlhelp_ns::XercesCImpl::SetMaxDocumentBytes(saved);
}
