/*
 * Scans the document once from left to right, alternating between a run of character data and the
 * markup that ends it, and returns a message at the first error. A stack of open elements pairs
 * each name with its index in the caller's list, so text goes to the innermost open element and a
 * closing tag must match the top. Text and attribute values are both decoded by unescape. Elements
 * completed before an error stay in the list.
 */
#include "plot/xml_check.h"

#include <cctype>

namespace plot {

static bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
         c == ':' || c == '.';
}

// Unescapes text; returns false on a bare '&' or an unknown entity.
static bool unescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '<') return false;
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string_view::npos) return false;
    // For "a&lt;b", i is 1 and semi is 4, so the entity is the two characters "lt".
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') out += '?';
    else return false;
    // Lands on the semicolon; the loop's own increment then steps past it.
    i = semi;
  }
  return true;
}

static void skip_space(std::string_view doc, size_t& i) {
  while (i < doc.size() && std::isspace(static_cast<unsigned char>(doc[i]))) i++;
}

std::string check_xml(std::string_view doc, std::vector<XmlElement>& elements) {
  // An index stays valid when elements grows and reallocates, which a pointer or reference would
  // not.
  std::vector<std::pair<std::string, size_t>> open;  // name, element index
  size_t i = 0;
  int roots = 0;
  if (doc.starts_with("<?xml")) {
    size_t end = doc.find("?>");
    if (end == std::string_view::npos) return "unterminated XML declaration";
    i = end + 2;
  }
  while (i < doc.size()) {
    size_t lt = doc.find('<', i);
    std::string_view text = doc.substr(i, (lt == std::string_view::npos ? doc.size() : lt) - i);
    std::string plain;
    if (!unescape(text, plain)) return "bad character data at " + std::to_string(i);
    // Outside the root only white space may stand, before it as well as after it.
    if (open.empty()) {
      for (char c : plain) {
        if (!std::isspace(static_cast<unsigned char>(c))) return "text outside the root element";
      }
    } else {
      // Appends because children split the text: <a>x<b/>y</a> gives a the text "xy".
      elements[open.back().second].text += plain;
    }
    if (lt == std::string_view::npos) break;
    i = lt + 1;
    if (doc.substr(i).starts_with("!--")) {
      size_t end = doc.find("-->", i);
      if (end == std::string_view::npos) return "unterminated comment";
      i = end + 3;
      continue;
    }
    bool closing = i < doc.size() && doc[i] == '/';
    if (closing) i++;
    size_t name_start = i;
    while (i < doc.size() && name_char(doc[i])) i++;
    std::string name(doc.substr(name_start, i - name_start));
    if (name.empty()) return "tag without a name at " + std::to_string(name_start);
    if (closing) {
      skip_space(doc, i);
      if (i >= doc.size() || doc[i] != '>') return "bad closing tag " + name;
      i++;
      if (open.empty() || open.back().first != name) return "mismatched closing tag " + name;
      open.pop_back();
      continue;
    }
    // The count rises only while nothing is open, so nested elements do not count as roots.
    if (open.empty() && ++roots > 1) return "more than one root element";
    XmlElement e;
    e.name = name;
    for (;;) {
      size_t before = i;
      skip_space(doc, i);
      if (i >= doc.size()) return "unterminated tag " + name;
      if (doc[i] == '>' || doc.substr(i).starts_with("/>")) break;
      // No white space was skipped, so a="1"b="2" is refused at b.
      if (i == before) return "attributes of " + name + " not separated";
      size_t an = i;
      while (i < doc.size() && name_char(doc[i])) i++;
      std::string aname(doc.substr(an, i - an));
      if (aname.empty()) return "bad attribute in " + name;
      if (i >= doc.size() || doc[i] != '=') return "attribute " + aname + " without value";
      i++;
      if (i >= doc.size() || (doc[i] != '"' && doc[i] != '\'')) return "unquoted attribute " + aname;
      // The value ends at the same kind of quote that opened it, so the other kind may appear
      // inside.
      char q = doc[i++];
      size_t end = doc.find(q, i);
      if (end == std::string_view::npos) return "unterminated attribute " + aname;
      std::string value;
      if (!unescape(doc.substr(i, end - i), value)) return "bad attribute value " + aname;
      for (const auto& a : e.attrs) {
        if (a.first == aname) return "repeated attribute " + aname;
      }
      e.attrs.emplace_back(aname, value);
      i = end + 1;
    }
    // The attribute loop breaks only on ">" or "/>", so a slash here means an element without
    // content, which never goes on the stack.
    bool empty = doc[i] == '/';
    i += empty ? 2 : 1;
    elements.push_back(e);
    if (!empty) open.emplace_back(name, elements.size() - 1);
  }
  if (!open.empty()) return "unclosed element " + open.back().first;
  // Reached by a document that is empty or holds only white space, comments or a declaration.
  if (roots == 0) return "no root element";
  return "";
}

std::string attr_of(const XmlElement& e, std::string_view name) {
  for (const auto& a : e.attrs) {
    if (a.first == name) return a.second;
  }
  return "";
}

}  // namespace plot
