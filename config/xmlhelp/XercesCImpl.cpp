#include "config/xmlhelp/XercesCImpl.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>

#include "coreutils/osabstraction/QZCriticalSection.h"

namespace qz_xmlhelp_ns {
namespace xc = XERCES_CPP_NAMESPACE;

namespace {

// Entities are expanded at most this often per document, elements nest at most this deep.
constexpr XMLSize_t kEntityExpansionLimit = 10000;
constexpr size_t kMaxDepth = 1000;

std::atomic<size_t> g_maxDocumentBytes{XercesCImpl::kDefaultMaxDocumentBytes};

// Where the text continues after the first `end` at or after from; npos when it never comes.
size_t After(const std::string& text, size_t from, const char* end) {
    const size_t at = text.find(end, from);
    return at == std::string::npos ? at : at + std::strlen(end);
}

// The bytes of the stream or file, refused above the bound without reading them all.
std::string ReadBounded(std::istream& in, const std::string& name) {
    const size_t bound = g_maxDocumentBytes.load();
    std::string bytes;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<size_t>(in.gcount()));
        if (bytes.size() > bound)
            throw XMLHelp::Ex("XML Error: document " + name + " is larger than the bound of " + std::to_string(bound) +
                              " bytes");
    }
    return bytes;
}

std::string Narrow(const XMLCh* text) {
    if (text == nullptr) return std::string();
    xc::TranscodeToStr utf8(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}

std::basic_string<XMLCh> Wide(const std::string& text) {
    xc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
    return std::basic_string<XMLCh>(wide.str(), wide.length());
}

void InitializePlatformOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xc::XMLPlatformUtils::Initialize("en_US"); });
}

qz_coreutils_ns::QZCriticalSection& ParseLock() {
    static qz_coreutils_ns::QZCriticalSection lock(3000);
    return lock;
}

bool IsReadableRegularFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

// Every complaint of the parser ends the parse at once with a readable text.
class ErrorHandler : public xc::ErrorHandler {
public:
    void warning(const xc::SAXParseException& e) override { Throw("XML Warning", e); }
    void error(const xc::SAXParseException& e) override { Throw("XML Error", e); }
    void fatalError(const xc::SAXParseException& e) override { Throw("XML Fatal Error", e); }
    void resetErrors() override {}

private:
    [[noreturn]] static void Throw(const char* kind, const xc::SAXParseException& e) {
        std::string text = kind;
        text += " at file \"" + Narrow(e.getSystemId()) + "\", line " + std::to_string(e.getLineNumber()) +
                ", column " + std::to_string(e.getColumnNumber()) + "\n   Message: " + Narrow(e.getMessage());
        throw XMLHelp::Ex(text);
    }
};

// Configuration documents stand alone: any external entity or DTD is refused, so the parser
// never opens another file or a URL.
class RefusingEntityResolver : public xc::XMLEntityResolver {
public:
    xc::InputSource* resolveEntity(xc::XMLResourceIdentifier* resource) override {
        std::string what = Narrow(resource->getSystemId());
        if (what.empty()) what = Narrow(resource->getPublicId());
        throw XMLHelp::Ex("XML Error: external entity \"" + what + "\" refused");
    }
};

ElementTree BuildTree(const xc::DOMElement* top) {
    struct Pending {
        const xc::DOMElement* element;
        ElementNode* parent;
        size_t depth;
    };
    ElementTree root;
    std::vector<Pending> stack{{top, nullptr, 0}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        if (p.depth > kMaxDepth) throw XMLHelp::Ex("XML Error: elements nested deeper than 1000 levels");
        Element e;
        e.name = Narrow(p.element->getTagName());
        const xc::DOMNode* first = p.element->getFirstChild();
        if (first != nullptr && first->getNodeType() == xc::DOMNode::TEXT_NODE &&
            !static_cast<const xc::DOMText*>(first)->isIgnorableWhitespace()) {
            e.text = Narrow(first->getNodeValue());
        }
        const xc::DOMNamedNodeMap* attrs = p.element->getAttributes();
        for (XMLSize_t i = 0; attrs != nullptr && i < attrs->getLength(); ++i) {
            const xc::DOMNode* a = attrs->item(i);
            e.SetAttribute(Narrow(a->getNodeName()), Narrow(a->getNodeValue()));
        }
        auto node = std::make_shared<ElementNode>(std::move(e));
        if (p.parent == nullptr) {
            root = node;
        } else {
            p.parent->AddChild(node);
        }
        // Children are pushed last-first so that they are built, and appended, in order.
        std::vector<const xc::DOMElement*> children;
        for (const xc::DOMNode* c = p.element->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
            if (c->getNodeType() == xc::DOMNode::ELEMENT_NODE) children.push_back(static_cast<const xc::DOMElement*>(c));
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, node.get(), p.depth + 1});
    }
    return root;
}

}  // namespace

void XercesCImpl::SetMaxDocumentBytes(size_t bytes) { g_maxDocumentBytes.store(bytes); }
size_t XercesCImpl::MaxDocumentBytes() { return g_maxDocumentBytes.load(); }

size_t XercesCImpl::NestingDepth(const std::string& text, size_t limit) {
    size_t depth = 0, deepest = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && deepest <= limit) {
        const size_t open = text.find('<', i);
        if (open == std::string::npos) break;
        i = open + 1;
        if (text.compare(open, 4, "<!--") == 0) {
            i = After(text, open + 4, "-->");
        } else if (text.compare(open, 9, "<![CDATA[") == 0) {
            i = After(text, open + 9, "]]>");
        } else if (text.compare(open, 2, "<?") == 0) {
            i = After(text, open + 2, "?>");
        } else if (text.compare(open, 2, "<!") == 0) {
            // A declaration, with an internal subset in brackets and quoted literals.
            int brackets = 0;
            char quote = 0;
            for (i = open + 2; i < n; ++i) {
                const char c = text[i];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    --brackets;
                } else if (c == '>' && brackets <= 0) {
                    break;
                }
            }
            i = i < n ? i + 1 : std::string::npos;
        } else if (text.compare(open, 2, "</") == 0) {
            if (depth > 0) --depth;
            i = After(text, open + 2, ">");
        } else {
            char quote = 0;
            for (; i < n; ++i) {
                const char c = text[i];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (i >= n) break;
            if (text[i - 1] == '/')
                deepest = std::max(deepest, depth + 1);  // an empty element
            else
                deepest = std::max(deepest, ++depth);
            ++i;
        }
        if (i == std::string::npos) break;
    }
    return deepest;
}

XercesCImpl::XercesCImpl() { InitializePlatformOnce(); }

void XercesCImpl::LocateDocument(const std::string& path) {
    if (!IsReadableRegularFile(path)) throw XMLHelp::Ex("cannot open file " + path);
    documentName = path;
    stream = nullptr;
}

void XercesCImpl::AttachStream(std::istream& in) {
    stream = &in;
    documentName.assign(1, '-');  // a stream has no file name
}

template <class Visit>
ElementTree XercesCImpl::Parse(int validationScheme, Visit visit) {
    // Entered directly: parsing runs while the configuration loads, before the deadlock
    // detection switch can be read from it.
    qz_coreutils_ns::QZCriticalSectionLock guard(ParseLock(), false);
    guard.LockDirect();
    try {
        xc::XercesDOMParser parser;
        parser.setValidationScheme(validationScheme == kValidateNever ? xc::XercesDOMParser::Val_Never
                                                                      : xc::XercesDOMParser::Val_Auto);
        parser.setDoNamespaces(true);
        parser.setDoSchema(false);
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setCreateEntityReferenceNodes(false);
        xc::SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        parser.setSecurityManager(&security);
        RefusingEntityResolver resolver;
        parser.setXMLEntityResolver(&resolver);
        ErrorHandler handler;
        parser.setErrorHandler(&handler);

        // The document is read whole and checked before the parser builds anything of it.
        std::string bytes;
        std::basic_string<XMLCh> bufferId;
        if (stream != nullptr) {
            bytes = ReadBounded(*stream, "(stream)");
        } else {
            if (!IsReadableRegularFile(documentName)) throw XMLHelp::Ex("cannot open file " + documentName);
            std::ifstream in(documentName, std::ios::binary);
            if (!in) throw XMLHelp::Ex("cannot open file " + documentName);
            bytes = ReadBounded(in, documentName);
            // The parser's messages name the file by its full path, as when it reads the file itself.
            char* full = ::realpath(documentName.c_str(), nullptr);
            bufferId = Wide(full != nullptr ? full : documentName);
            std::free(full);
        }
        if (NestingDepth(bytes, kMaxDepth + 1) > kMaxDepth + 1)
            throw XMLHelp::Ex("XML Error: elements nested deeper than 1000 levels");
        xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), bufferId.c_str());
        parser.parse(source);
        if (parser.getErrorCount() != 0) throw XMLHelp::Ex("uncaught errors during parse");
        xc::DOMDocument* document = parser.getDocument();
        if (document == nullptr) throw XMLHelp::Ex("uncaught errors during parse");
        document->normalize();
        return visit(document);
    } catch (const xc::DOMException& e) {
        throw XMLHelp::Ex("DOM Exception, code: " + std::to_string(e.code));
    } catch (const xc::XMLException& e) {
        throw XMLHelp::Ex("XML Error: " + Narrow(e.getMessage()));
    }
}

ElementTree XercesCImpl::GetRoot(int validationScheme) {
    return Parse(validationScheme, [](xc::DOMDocument* document) -> ElementTree {
        for (xc::DOMNode* n = document->getFirstChild(); n != nullptr; n = n->getNextSibling()) {
            if (n->getNodeType() == xc::DOMNode::ELEMENT_NODE) return BuildTree(static_cast<xc::DOMElement*>(n));
        }
        return ElementTree();
    });
}

ElementTree XercesCImpl::FindElement(const std::string& elementName, int validationScheme) {
    return Parse(validationScheme, [&elementName](xc::DOMDocument* document) -> ElementTree {
        std::basic_string<XMLCh> wideName = Wide(elementName);
        xc::DOMNodeList* found = document->getElementsByTagName(wideName.c_str());
        if (found == nullptr || found->getLength() == 0) return ElementTree();
        return BuildTree(static_cast<xc::DOMElement*>(found->item(0)));
    });
}

}  // namespace qz_xmlhelp_ns
