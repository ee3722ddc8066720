// A small XML well-formedness checker for the plot tests: enough of XML 1.0
// for what an SVG writer can get wrong (nesting, quoting, escaping, one root).
#ifndef VANTOREL_PLOT_XML_CHECK_H_
#define VANTOREL_PLOT_XML_CHECK_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plot {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;  // values unescaped
  std::string text;  // character data directly inside, unescaped
};

// Returns an empty string when doc is well-formed, else what is wrong and
// where. Every element, in document order, is appended to elements.
std::string check_xml(std::string_view doc, std::vector<XmlElement>& elements);

// The value of attribute name, or "" when the element has none.
std::string attr_of(const XmlElement& e, std::string_view name);

}  // namespace plot

#endif  // VANTOREL_PLOT_XML_CHECK_H_
