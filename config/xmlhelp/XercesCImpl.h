#pragma once
#include <string>

#include "config/xmlhelp/XMLHelp.h"

namespace qz_xmlhelp_ns {

// The Xerces-C implementation of the facade. It reads local files and attached streams only:
// external entities, external DTDs and URLs are refused, entity expansion is bounded.
class XercesCImpl : public XMLHelpImpl {
public:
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
