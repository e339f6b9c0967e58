#include "config/xmlhelp/XMLHelp.h"

#include "config/xmlhelp/XercesCImpl.h"

namespace qz_xmlhelp_ns {

Element::Element(const Element& other) : name(other.name), text(other.text) {
    if (other.attributes) attributes = std::make_unique<std::map<std::string, std::string>>(*other.attributes);
}

Element& Element::operator=(const Element& other) {
    if (this == &other) return *this;
    name = other.name;
    text = other.text;
    attributes.reset();
    if (other.attributes) attributes = std::make_unique<std::map<std::string, std::string>>(*other.attributes);
    return *this;
}

std::string Element::GetAttribute(const std::string& attributeName) const {
    if (!attributes) return std::string();
    auto it = attributes->find(attributeName);
    return it == attributes->end() ? std::string() : it->second;
}

bool Element::HasAttribute(const std::string& attributeName) const {
    return attributes && attributes->count(attributeName) != 0;
}

void Element::SetAttribute(const std::string& attributeName, const std::string& value) {
    if (!attributes) attributes = std::make_unique<std::map<std::string, std::string>>();
    (*attributes)[attributeName] = value;
}

std::unique_ptr<XMLHelp> XMLHelp::Create(const std::string& /*implementationName*/) {
    return std::make_unique<XMLHelp>(std::make_unique<XercesCImpl>());
}

XMLHelp::XMLHelp(std::unique_ptr<XMLHelpImpl> implementation) : impl(std::move(implementation)) {
    if (!impl) throw Ex("null ptr for XMLHelpImpl");
}

XMLHelp::~XMLHelp() = default;

void XMLHelp::LocateDocument(const std::string& path) {
    impl->LocateDocument(path);
    located = true;
}

void XMLHelp::AttachStream(std::istream& stream) {
    impl->AttachStream(stream);
    located = true;
}

ElementTree XMLHelp::GetRoot(int validationScheme) {
    if (!located) throw Ex("document file wasn't located");
    ElementTree root = impl->GetRoot(validationScheme);
    parsed = true;
    return root;
}

ElementTree XMLHelp::FindElement(const std::string& elementName, int validationScheme) {
    if (!located) throw Ex("document file wasn't located");
    ElementTree found = impl->FindElement(elementName, validationScheme);
    parsed = true;
    return found;
}

}  // namespace qz_xmlhelp_ns
