#pragma once
// libcurl's handle types as the headers of this layer name them, so that nothing above the layer
// needs <curl/curl.h>: only the layer's .cpp files include it. The two typedefs repeat libcurl's
// own; every .cpp that sees both checks that they still agree.

typedef void CURL;
typedef void CURLM;
struct curl_slist;
struct curl_mime;
