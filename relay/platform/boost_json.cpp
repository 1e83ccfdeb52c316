// Boost.JSON compiled into the Windows build from its headers: no Boost library is built for it.
#include <boost/json/src.hpp>
