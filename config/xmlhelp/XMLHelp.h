#pragma once
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "config/xmlhelp/RTreeNode.h"

namespace qz_xmlhelp_ns {

// One XML element as the readers of this system see it: name, leading text and attributes.
struct Element {
    Element() = default;
    Element(const Element& other);
    Element& operator=(const Element& other);
    Element(Element&&) = default;
    Element& operator=(Element&&) = default;

    // The attribute's value, or the empty text when the element has no such attribute.
    std::string GetAttribute(const std::string& attributeName) const;
    bool HasAttribute(const std::string& attributeName) const;
    void SetAttribute(const std::string& attributeName, const std::string& value);

    std::string name;
    std::string text;
    std::unique_ptr<std::map<std::string, std::string>> attributes;  // null without attributes
};

using ElementNode = qz_coreutils_ns::RTreeNode<Element>;
using ElementTree = std::shared_ptr<ElementNode>;

// Validation schemes: 0 never validate, 1 validate against the grammar the document declares
// (a document without one is accepted), any other value the same as 1.
enum ValidationScheme : int { kValidateNever = 0, kValidateAlways = 1 };

// The parser behind the facade.
class XMLHelpImpl {
public:
    virtual ~XMLHelpImpl() = default;
    virtual void LocateDocument(const std::string& path) = 0;
    virtual void AttachStream(std::istream& stream) = 0;
    virtual ElementTree GetRoot(int validationScheme) = 0;
    // Tree of the first element of that name in document order; empty when there is none.
    virtual ElementTree FindElement(const std::string& elementName, int validationScheme) = 0;
};

// The XML reading facade: parses a document into a tree of Elements and reports every parser
// complaint as XMLHelp::Ex.
class XMLHelp {
public:
    class Ex : public std::runtime_error {
    public:
        explicit Ex(const std::string& text) : std::runtime_error(text) {}
    };

    // A facade over the named implementation; "xerces-c" is the one there is.
    static std::unique_ptr<XMLHelp> Create(const std::string& implementationName);

    // Throws Ex "null ptr for XMLHelpImpl" for a null implementation.
    explicit XMLHelp(std::unique_ptr<XMLHelpImpl> impl);
    ~XMLHelp();
    XMLHelp(const XMLHelp&) = delete;
    XMLHelp& operator=(const XMLHelp&) = delete;

    void LocateDocument(const std::string& path);
    void AttachStream(std::istream& stream);
    // Throw Ex "document file wasn't located" before a document was located or attached.
    ElementTree GetRoot(int validationScheme);
    ElementTree FindElement(const std::string& elementName, int validationScheme);

private:
    std::unique_ptr<XMLHelpImpl> impl;
    bool located = false;
    bool parsed = false;
};

}  // namespace qz_xmlhelp_ns
