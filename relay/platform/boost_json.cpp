// Boost.JSON compiled into the program from its headers: no Boost library to link or to depend on.
#include <boost/json/src.hpp>
