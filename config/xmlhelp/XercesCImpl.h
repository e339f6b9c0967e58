#pragma once
#include <string>

#include "config/xmlhelp/XMLHelp.h"

namespace qz_xmlhelp_ns {

// The Xerces-C implementation of the facade. It reads local files and attached streams only:
// external entities, external DTDs and URLs are refused, entity expansion is bounded. A
// document above the size bound, or one whose elements nest deeper than 1000 levels, is
// refused before the parser sees it, in time linear in its size.
class XercesCImpl : public XMLHelpImpl {
public:
    static constexpr size_t kDefaultMaxDocumentBytes = 16u << 20;
    // The size bound of every document parsed from then on, in bytes.
    static void SetMaxDocumentBytes(size_t bytes);
    static size_t MaxDocumentBytes();
    // The deepest nesting of elements of the text, found without parsing it: comments,
    // processing instructions, CDATA sections, declarations and quoted attribute values are
    // stepped over. It stops counting past limit.
    static size_t NestingDepth(const std::string& text, size_t limit);

    XercesCImpl();
    void LocateDocument(const std::string& path) override;
    void AttachStream(std::istream& stream) override;
    ElementTree GetRoot(int validationScheme) override;
    ElementTree FindElement(const std::string& elementName, int validationScheme) override;

private:
    template <class Visit>
    ElementTree Parse(int validationScheme, Visit visit);

    std::string documentName;
    std::istream* stream = nullptr;
};

}  // namespace qz_xmlhelp_ns
