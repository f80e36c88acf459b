// Asio and Beast are used in their separately compiled form (see the definitions on
// nurvo_core): their non-template code is compiled here once instead of in every file that
// includes them. Of Beast, only the core and HTTP parts the service uses: no WebSocket,
// compression, file bodies or test streams in the program.
#include <boost/asio/impl/src.hpp>

// What <boost/beast/src.hpp> defines before its parts.
#define BOOST_BEAST_SOURCE
#include <boost/beast/core/detail/config.hpp>
#include <boost/beast/core/detail/impl/temporary_buffer.ipp>
#include <boost/beast/core/impl/error.ipp>
#include <boost/beast/core/impl/string.ipp>
#include <boost/beast/http/detail/basic_parser.ipp>
#include <boost/beast/http/detail/rfc7230.ipp>
#include <boost/beast/http/impl/basic_parser.ipp>
#include <boost/beast/http/impl/error.ipp>
#include <boost/beast/http/impl/field.ipp>
#include <boost/beast/http/impl/fields.ipp>
#include <boost/beast/http/impl/rfc7230.ipp>
#include <boost/beast/http/impl/status.ipp>
#include <boost/beast/http/impl/verb.ipp>
