#pragma once

// Stand-in until the streamed transfer is built: how the stand-in streams dispatch a field by its type.
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Runtime/Utilities/dynamic_array.h"

namespace TransferStandIn
{
template<class T> struct IsString : std::false_type {};
template<class C, class Tr, class A> struct IsString<std::basic_string<C, Tr, A> > : std::true_type {};

template<class T> struct IsVector : std::false_type {};
template<class T, class A> struct IsVector<std::vector<T, A> > : std::true_type {};
template<class T, size_t Align> struct IsVector<dynamic_array<T, Align> > : std::true_type {};

template<class T> struct IsPair : std::false_type {};
template<class A, class B> struct IsPair<std::pair<A, B> > : std::true_type {};

template<class C> void Resize(C& container, size_t count) { container.resize(count); }
template<class T, size_t Align> void Resize(dynamic_array<T, Align>& container, size_t count)
{
    container.resize_initialized(count);
}

template<class T>
constexpr bool IsBasic = std::is_arithmetic_v<T> || std::is_enum_v<T>;
}
