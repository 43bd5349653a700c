// CList and CArray with the members the program's code calls. POSITION is
// an opaque cursor as in MFC; it stays valid while its element exists.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/wintypes.h"

struct __POSITION {};
using POSITION = __POSITION*;

template <typename TYPE, typename ARG_TYPE = const TYPE&>
class CList {
 public:
  CList() = default;
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  ~CList() { RemoveAll(); }

  INT_PTR GetCount() const { return count_; }
  INT_PTR GetSize() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }

  POSITION AddHead(ARG_TYPE value) { return Link(new Node{value, nullptr, head_}, nullptr, head_); }
  POSITION AddTail(ARG_TYPE value) { return Link(new Node{value, tail_, nullptr}, tail_, nullptr); }
  TYPE RemoveHead() { TYPE v = head_->value; Unlink(head_); return v; }
  TYPE RemoveTail() { TYPE v = tail_->value; Unlink(tail_); return v; }
  void RemoveAt(POSITION pos) { if (pos) Unlink(AsNode(pos)); }
  void RemoveAll() { while (head_) Unlink(head_); }

  TYPE& GetHead() { return head_->value; }
  const TYPE& GetHead() const { return head_->value; }
  TYPE& GetTail() { return tail_->value; }
  const TYPE& GetTail() const { return tail_->value; }
  POSITION GetHeadPosition() const { return AsPos(head_); }
  POSITION GetTailPosition() const { return AsPos(tail_); }
  TYPE& GetNext(POSITION& pos) { Node* n = AsNode(pos); pos = AsPos(n->next); return n->value; }
  const TYPE& GetNext(POSITION& pos) const { Node* n = AsNode(pos); pos = AsPos(n->next); return n->value; }
  TYPE& GetPrev(POSITION& pos) { Node* n = AsNode(pos); pos = AsPos(n->prev); return n->value; }
  TYPE& GetAt(POSITION pos) { return AsNode(pos)->value; }
  const TYPE& GetAt(POSITION pos) const { return AsNode(pos)->value; }
  void SetAt(POSITION pos, ARG_TYPE value) { AsNode(pos)->value = value; }
  POSITION InsertAfter(POSITION pos, ARG_TYPE value) {
    if (!pos) return AddTail(value);
    Node* at = AsNode(pos);
    return Link(new Node{value, at, at->next}, at, at->next);
  }
  POSITION InsertBefore(POSITION pos, ARG_TYPE value) {
    if (!pos) return AddHead(value);
    Node* at = AsNode(pos);
    return Link(new Node{value, at->prev, at}, at->prev, at);
  }
  POSITION Find(ARG_TYPE value, POSITION start_after = nullptr) const {
    for (Node* n = start_after ? AsNode(start_after)->next : head_; n; n = n->next)
      if (n->value == value) return AsPos(n);
    return nullptr;
  }
  POSITION FindIndex(INT_PTR index) const {
    if (index < 0) return nullptr;
    Node* n = head_;
    while (n && index-- > 0) n = n->next;
    return AsPos(n);
  }

 private:
  struct Node { TYPE value; Node* prev; Node* next; };
  static Node* AsNode(POSITION p) { return reinterpret_cast<Node*>(p); }
  static POSITION AsPos(Node* n) { return reinterpret_cast<POSITION>(n); }
  POSITION Link(Node* n, Node* prev, Node* next) {
    n->prev = prev;
    n->next = next;
    if (prev) prev->next = n; else head_ = n;
    if (next) next->prev = n; else tail_ = n;
    ++count_;
    return AsPos(n);
  }
  void Unlink(Node* n) {
    if (n->prev) n->prev->next = n->next; else head_ = n->next;
    if (n->next) n->next->prev = n->prev; else tail_ = n->prev;
    --count_;
    delete n;
  }
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  INT_PTR count_ = 0;
};

template <typename TYPE, typename ARG_TYPE = const TYPE&>
class CArray {
 public:
  INT_PTR GetSize() const { return static_cast<INT_PTR>(v_.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return v_.empty(); }
  void SetSize(INT_PTR n) { v_.resize(n < 0 ? 0 : static_cast<size_t>(n)); }
  INT_PTR Add(ARG_TYPE value) { v_.push_back(value); return GetSize() - 1; }
  TYPE& GetAt(INT_PTR i) { return v_.at(static_cast<size_t>(i)); }
  const TYPE& GetAt(INT_PTR i) const { return v_.at(static_cast<size_t>(i)); }
  void SetAt(INT_PTR i, ARG_TYPE value) { v_.at(static_cast<size_t>(i)) = value; }
  TYPE& operator[](INT_PTR i) { return v_.at(static_cast<size_t>(i)); }
  const TYPE& operator[](INT_PTR i) const { return v_.at(static_cast<size_t>(i)); }
  void InsertAt(INT_PTR i, ARG_TYPE value) {
    if (i < 0) i = 0;
    if (i > GetSize()) i = GetSize();
    v_.insert(v_.begin() + i, value);
  }
  void RemoveAt(INT_PTR i, INT_PTR count = 1) {
    if (i < 0 || i >= GetSize() || count <= 0) return;
    if (count > GetSize() - i) count = GetSize() - i;
    v_.erase(v_.begin() + i, v_.begin() + i + count);
  }
  void RemoveAll() { v_.clear(); }
  TYPE* GetData() { return v_.data(); }

 private:
  std::vector<TYPE> v_;
};

// MFC's CStringArray: an array of CString.
class CStringArray : public CArray<CString, const CString&> {
 public:
  virtual ~CStringArray() = default;
};
