"""The report server's parts: certificates, body decoding, the HTTP(S) servers, the control socket."""
