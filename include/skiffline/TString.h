// Wide strings and the untyped pointer array shared by the host and the module.
// Their layout is part of the host contract: both sides are built with the
// same compiler and standard library.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace BaseLib {

// A wide string with value semantics. GetData() never returns null.
class CTString {
public:
    CTString() = default;
    CTString(const wchar_t* text) : m_text(text ? text : L"") {}  // null counts as empty
    CTString(const std::wstring& text) : m_text(text) {}
    CTString(const CTString& other) = default;
    virtual ~CTString() = default;

    CTString& operator=(const CTString& other) = default;
    CTString& operator=(const wchar_t* text) {
        m_text = text ? text : L"";
        return *this;
    }
    CTString& operator=(const std::wstring& text) {
        m_text = text;
        return *this;
    }
    CTString& operator=(std::wstring&& text) {  // takes the buffer: no copy for a text made to be stored
        m_text = std::move(text);
        return *this;
    }

    const wchar_t* GetData() const { return m_text.c_str(); }
    operator const wchar_t*() const { return m_text.c_str(); }
    const std::wstring& Str() const { return m_text; }
    bool IsEmpty() const { return m_text.empty(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }

    void Empty() { m_text.clear(); }
    void Append(const wchar_t* text) {
        if (text) m_text += text;
    }
    bool operator==(const CTString& other) const { return m_text == other.m_text; }
    bool operator!=(const CTString& other) const { return m_text != other.m_text; }

private:
    std::wstring m_text;
};

// A growable array of pointers it does not own: Empty() forgets them.
class CStdPtrArray {
public:
    explicit CStdPtrArray(int initialSize = 0) {
        if (initialSize > 0) m_items.reserve(initialSize);
    }
    CStdPtrArray(const CStdPtrArray&) = delete;
    CStdPtrArray& operator=(const CStdPtrArray&) = delete;
    virtual ~CStdPtrArray() = default;

    bool Add(void* pointer) {
        try {
            m_items.push_back(pointer);
            return true;
        } catch (...) {
            return false;
        }
    }
    // Null when the index is out of range.
    void* GetAt(int index) const {
        return index >= 0 && index < GetSize() ? m_items[static_cast<size_t>(index)] : nullptr;
    }
    int GetSize() const { return static_cast<int>(m_items.size()); }
    // Removes one entry, keeping the order of the rest; false when out of range.
    bool Remove(int index) {
        if (index < 0 || index >= GetSize()) return false;
        m_items.erase(m_items.begin() + index);
        return true;
    }
    void Empty() { m_items.clear(); }

private:
    std::vector<void*> m_items;
};

}  // namespace BaseLib

// The reference-counted wide string the host exchanges with three operations.
// Copies share one buffer until one of them is changed.
class CStringT {
public:
    CStringT() = default;
    CStringT(const wchar_t* text) {
        Assign(text ? std::wstring(text) : std::wstring());
    }  // null counts as empty
    CStringT(const std::wstring& text) { Assign(text); }
    CStringT(const CStringT& other) = default;
    ~CStringT() = default;

    CStringT& operator=(const CStringT& other) = default;
    CStringT& operator=(const wchar_t* text) {
        Assign(text ? std::wstring(text) : std::wstring());
        return *this;
    }
    CStringT& operator=(const std::wstring& text) {
        Assign(text);
        return *this;
    }

    const wchar_t* GetString() const { return m_data ? m_data->c_str() : L""; }
    operator const wchar_t*() const { return GetString(); }
    int GetLength() const { return m_data ? static_cast<int>(m_data->size()) : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    void Empty() { m_data.reset(); }
    void Append(const wchar_t* text) {
        if (text && *text) Assign(std::wstring(GetString()) + text);
    }
    bool operator==(const wchar_t* text) const { return std::wstring(GetString()) == (text ? text : L""); }

private:
    // Changing a string gives it a buffer of its own, so copies are never disturbed.
    void Assign(std::wstring text) {
        if (text.empty())
            m_data.reset();
        else
            m_data = std::make_shared<const std::wstring>(std::move(text));
    }

    std::shared_ptr<const std::wstring> m_data;  // null when empty
};
