#pragma once

// Stand-in until the streamed transfer is built: how the stand-in streams dispatch a field by its type.
#include <string>
#include <type_traits>
#include <vector>

namespace TransferStandIn
{
template<class T> struct IsString : std::false_type {};
template<class C, class Tr, class A> struct IsString<std::basic_string<C, Tr, A> > : std::true_type {};

template<class T> struct IsVector : std::false_type {};
template<class T, class A> struct IsVector<std::vector<T, A> > : std::true_type {};

template<class T>
constexpr bool IsBasic = std::is_arithmetic_v<T> || std::is_enum_v<T>;
}
