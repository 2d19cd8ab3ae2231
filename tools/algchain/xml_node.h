// The pieces of libxml2 that the store file's two readers (the run's and
// lint's) share: the document holder and the walk over element children.
#ifndef ALGCHAIN_TOOL_XML_NODE_H
#define ALGCHAIN_TOOL_XML_NODE_H

#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace algtool {

struct xml_doc_deleter {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using xml_doc_ptr = std::unique_ptr<xmlDoc, xml_doc_deleter>;

// Whether n is an element named tag (any element for a null tag).
inline bool is_element(const xmlNode *n, const char *tag)
{
    return n->type == XML_ELEMENT_NODE &&
           (tag == nullptr || std::strcmp(reinterpret_cast<const char *>(n->name), tag) == 0);
}

// The first element child of parent named tag, or null.
inline xmlNode *first_child(xmlNode *parent, const char *tag)
{
    for (xmlNode *n = parent->children; n != nullptr; n = n->next) {
        if (is_element(n, tag)) {
            return n;
        }
    }
    return nullptr;
}

}  // namespace algtool

#endif
