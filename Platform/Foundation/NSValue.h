#pragma once

#include <memory>

#include "Platform/Foundation/CGGeometry.h"
#include "Platform/Foundation/NSObject.h"

// A boxed geometry value (the keyboard's frames in notifications).
class NSValue : public NSObject
{
public:
    explicit NSValue(const CGRect& rect) : m_Rect(rect) {}
    static std::shared_ptr<NSValue> valueWithCGRect(const CGRect& rect) { return std::make_shared<NSValue>(rect); }
    CGRect CGRectValue() const { return m_Rect; }

private:
    CGRect m_Rect;
};
