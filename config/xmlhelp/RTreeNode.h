#pragma once
#include <memory>
#include <utility>
#include <vector>

namespace qz_coreutils_ns {

// A tree node holding a value and its children in order; trees are handed out as shared
// pointers to their root.
template <class T>
class RTreeNode {
public:
    using Ptr = std::shared_ptr<RTreeNode>;

    explicit RTreeNode(T value) : m_value(std::move(value)) {}

    T& Value() { return m_value; }
    const T& Value() const { return m_value; }
    const std::vector<Ptr>& Children() const { return m_children; }
    void AddChild(Ptr child) { m_children.push_back(std::move(child)); }

private:
    T m_value;
    std::vector<Ptr> m_children;
};

}  // namespace qz_coreutils_ns
