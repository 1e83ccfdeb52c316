// A placeholder until the console's page is written: the routes and the protocol are the server's.
'use strict';
