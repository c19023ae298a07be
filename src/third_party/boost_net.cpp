// The compiled parts of Boost.Asio and Beast, once for the whole program. Every other file
// that uses them sees declarations only (BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION on dunmora_net).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
